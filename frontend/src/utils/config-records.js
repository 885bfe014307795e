import { cloneDeep } from 'lodash-es'
import { isObject, textOf } from './values.js'

// The two shapes of a client's configuration, the choices its forms offer, and the
// two-gateway rule of a WinCE record. The client owns its record: pages edit a
// copy of what was read and write every member back, known or not. These empty records are
// what a page holds before a record is loaded and after a selection is cleared.

const WINCE_EMPTY = {
  uuid: '',
  token: '',
  address: '',
  port: '',
  loglevel: 0,
  managed_nic0: 0,
  managed_nic1: 0,
  nic0_network_type: '',
  nic0_ip_address: '',
  nic0_netmask: '',
  nic0_gateway: '',
  nic0_dns: '',
  nic1_network_type: '',
  nic1_ip_address: '',
  nic1_netmask: '',
  nic1_gateway: '',
  nic1_dns: '',
  program0: '',
  program1: '',
  program2: '',
}

const DESKTOP_EMPTY = {
  client: {
    friendly_name: '',
    serial: '',
    enable_time_sync: false,
    enable_compression: false,
    disable_offline_cache: false,
    offline_cache_limit: 0,
    encoding: '',
    drop_storage: false,
    virtual_nodes: false,
    auto_update: false,
  },
  message_queue: {
    address: '',
    port: '',
    token: '',
    use_ssl: false,
    insecure_ssl: false,
    debug: false,
  },
  vnc: {
    embedded_server: false,
    port: 0,
    password: '',
  },
  development: {
    profiling: '',
    log_file: '',
    log_level: 0,
  },
  canbus: {
    enabled: false,
    interface: '',
    auto_setup: false,
    bitrate: 0,
    processors: '',
  },
}

// Fresh copies, so that a page may edit what it gets.
export const emptyWinCERecord = () => cloneDeep(WINCE_EMPTY)
export const emptyDesktopRecord = () => cloneDeep(DESKTOP_EMPTY)

export const winceLogLevels = [
  { value: 1, label: 'ERROR' },
  { value: 2, label: 'INFO' },
  { value: 3, label: 'DEBUG' },
  { value: 4, label: 'ALL' },
]

export const desktopLogLevels = [
  { value: 0, label: 'PANIC' },
  { value: 1, label: 'FATAL' },
  { value: 2, label: 'ERROR' },
  { value: 3, label: 'WARN' },
  { value: 4, label: 'INFO' },
  { value: 5, label: 'DEBUG' },
  { value: 6, label: 'TRACE' },
]

export const networkTypes = [
  { value: 'dhcp', label: '自动获取 (DHCP)' },
  { value: 'static', label: '静态IP地址' },
]

export const sourceEncodings = [
  { value: '', label: '不转换' },
  { value: 'utf-8', label: 'UTF-8' },
  { value: 'gbk', label: 'GBK' },
  { value: 'big5', label: 'Big5' },
  { value: 'auto', label: '自动检测' },
]

// The `data` of a desktop client's read answer: clients send the record as JSON text, some
// as the object itself. Anything that is not a record is refused with an Error.
export function readDesktopRecord(data) {
  let record = data
  if (typeof data === 'string') {
    try {
      record = JSON.parse(data)
    } catch (err) {
      throw new Error(`configuration is not valid JSON: ${err.message}`)
    }
  }
  if (!isObject(record)) {
    throw new Error('configuration is not a JSON object')
  }
  return record
}

// A copy of the record with the member at `path` (a list of names) set to `value`. Members
// keep their places and a new one goes last, so the record goes back in the order it came;
// a section on the way that is not an object becomes one. The record itself is left alone.
export function withMember(record, [name, ...rest], value) {
  const member = rest.length === 0 ? value : withMember(isObject(record[name]) ? record[name] : {}, rest, value)
  return { ...record, [name]: member }
}

// The record as it goes back in the form field `payload`.
export const recordPayload = (record) => JSON.stringify(record)

const filled = (v) => textOf(v) !== ''

// Two gateways on two adapters route the device two ways. Check boxes play no part, and
// values in disabled fields count.
export function twoGatewayWarning(record) {
  const type0 = record.nic0_network_type
  const type1 = record.nic1_network_type
  if (type0 === 'dhcp' && type1 === 'dhcp') return false
  const gw0 = filled(record.nic0_gateway)
  const gw1 = filled(record.nic1_gateway)
  return (type0 === 'dhcp' && gw1) || (type1 === 'dhcp' && gw0) || (gw0 && gw1)
}
