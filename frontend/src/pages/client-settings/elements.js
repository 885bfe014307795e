import {
  ElCheckbox,
  ElIcon,
  ElOption,
  ElSelect,
  ElTabPane,
  ElTable,
  ElTableColumn,
  ElTabs,
  ElTooltip,
} from 'element-plus'
import { deferredElements } from '../../plugins/deferred-elements.js'

// The toolkit components of the settings page beyond the frame's, each with its style sheet.
import 'element-plus/es/components/checkbox/style/css'
import 'element-plus/es/components/icon/style/css'
import 'element-plus/es/components/option/style/css'
import 'element-plus/es/components/select/style/css'
import 'element-plus/es/components/tab-pane/style/css'
import 'element-plus/es/components/table/style/css'
import 'element-plus/es/components/table-column/style/css'
import 'element-plus/es/components/tabs/style/css'
import 'element-plus/es/components/tooltip/style/css'

export const clientSettingsElements = {
  ...deferredElements,
  ElCheckbox,
  ElIcon,
  ElOption,
  ElSelect,
  ElTabPane,
  ElTable,
  ElTableColumn,
  ElTabs,
  ElTooltip,
}
