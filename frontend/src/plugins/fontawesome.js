import { config, library } from '@fortawesome/fontawesome-svg-core'
import {
  faChevronDown,
  faChevronLeft,
  faChevronRight,
  faTriangleExclamation,
} from '@fortawesome/free-solid-svg-icons'
import { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'
import '@fortawesome/fontawesome-svg-core/styles.css'

// The style sheet above is part of the bundle; the library need not add it again at run time.
config.autoAddCss = false

// triangle-exclamation also answers to its alias "warning".
export function registerGlyphs() {
  library.add(faChevronDown, faChevronLeft, faChevronRight, faTriangleExclamation)
}

export { FontAwesomeIcon }
