import { createApp } from 'vue'
import App from './App.vue'
import { installElement } from './plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from './plugins/fontawesome.js'
import { formatDatetime } from './utils/datetime.js'
import { createZephalStore } from './store/index.js'
import './styles/base.css'
import './styles/dialog.css'
import './styles/list-page.css'

registerGlyphs()
const app = createApp(App)
installElement(app)
app.component('font-awesome-icon', FontAwesomeIcon)
app.config.globalProperties.formatDatetime = formatDatetime
// Vuex provides the store under the injection key "store".
app.use(createZephalStore())
app.mount('#app')
