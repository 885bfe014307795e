import { ElMessage } from 'element-plus'
import 'element-plus/es/components/message/style/css'

// Short messages at the top of the window.
export const toast = {
  success: (message) => ElMessage({ type: 'success', message }),
  error: (message) => ElMessage({ type: 'error', message }),
  info: (message) => ElMessage({ type: 'info', message }),
}
