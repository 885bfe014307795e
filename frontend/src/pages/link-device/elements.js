import {
  ElCheckbox,
  ElDivider,
  ElDropdown,
  ElDropdownItem,
  ElDropdownMenu,
  ElRadio,
  ElRadioGroup,
  ElSwitch,
  ElTable,
  ElTableColumn,
  ElTooltip,
  vLoading,
} from 'element-plus'
import { deferredElements } from '../../plugins/deferred-elements.js'

// The toolkit components of the device page beyond the frame's, each with its style sheet.
import 'element-plus/es/components/checkbox/style/css'
import 'element-plus/es/components/divider/style/css'
import 'element-plus/es/components/loading/style/css'
import 'element-plus/es/components/dropdown/style/css'
import 'element-plus/es/components/dropdown-item/style/css'
import 'element-plus/es/components/dropdown-menu/style/css'
import 'element-plus/es/components/radio/style/css'
import 'element-plus/es/components/radio-group/style/css'
import 'element-plus/es/components/switch/style/css'
import 'element-plus/es/components/table/style/css'
import 'element-plus/es/components/table-column/style/css'
import 'element-plus/es/components/tooltip/style/css'

export const linkDeviceElements = {
  ...deferredElements,
  ElCheckbox,
  ElDivider,
  ElDropdown,
  ElDropdownItem,
  ElDropdownMenu,
  ElRadio,
  ElRadioGroup,
  ElSwitch,
  ElTable,
  ElTableColumn,
  ElTooltip,
}

// The toolkit's loading spinner over a region that waits for an answer.
export const linkDeviceDirectives = { loading: vLoading }
