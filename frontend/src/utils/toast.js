import { h } from 'vue'
import { ElMessage } from 'element-plus'
import 'element-plus/es/components/message/style/css'

// Short messages at the top of the window. An error may carry its reason: shown under the
// headline in the same message, and left up longer so that it can be read.
const REASON_MS = 6000

function errorMessage(message, reason) {
  if (!reason) return ElMessage({ type: 'error', message })
  return ElMessage({
    type: 'error',
    duration: REASON_MS,
    message: h('p', { class: 'el-message__content' }, [
      h('span', { class: 'toast-headline' }, message),
      h('span', { class: 'toast-reason' }, reason),
    ]),
  })
}

export const toast = {
  success: (message) => ElMessage({ type: 'success', message }),
  error: errorMessage,
  info: (message) => ElMessage({ type: 'info', message }),
}
