import {
  ElAside,
  ElButton,
  ElCol,
  ElContainer,
  ElHeader,
  ElMain,
  ElMenu,
  ElMenuItem,
  ElMessage,
  ElRow,
  provideGlobalConfig,
} from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'

// Only the toolkit components the frame uses, each with its own style sheet, so the bundle
// carries nothing else. Pages and dialogs register theirs themselves (the dialog and the
// text field: plugins/deferred-elements.js), so that their code loads after the first page.
import 'element-plus/es/components/base/style/css'
import 'element-plus/es/components/aside/style/css'
import 'element-plus/es/components/button/style/css'
import '../styles/grid.css'
import 'element-plus/es/components/container/style/css'
import 'element-plus/es/components/header/style/css'
import 'element-plus/es/components/main/style/css'
import 'element-plus/es/components/menu/style/css'
import 'element-plus/es/components/menu-item/style/css'
import 'element-plus/es/components/row/style/css'

const components = [
  ElAside,
  ElButton,
  ElCol,
  ElContainer,
  ElHeader,
  ElMain,
  ElMenu,
  ElMenuItem,
  ElRow,
]

// The toolkit in Simplified Chinese, for components and for toasts.
export function installElement(app) {
  for (const component of components) app.use(component)
  provideGlobalConfig({ locale: zhCn }, app, true)
  ElMessage._context = app._context
}
