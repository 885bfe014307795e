import { ElDialog, ElInput } from 'element-plus'

// The dialog and the text field, each with its style sheet. Not part of the frame: the
// components that show them register them, so that their code loads with those components
// and not before the first page.
import 'element-plus/es/components/dialog/style/css'
import 'element-plus/es/components/input/style/css'

export const deferredElements = { ElDialog, ElInput }
