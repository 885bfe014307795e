import { cloneDeep } from 'lodash-es'
import { formatMac } from './mac.js'

// Linking a discovered client to a platform device: the checks of the device details, the
// creation request's description, and the fields written into the client's configuration.

export const MQ_PORT = '9883'

const SERIAL = /^[A-Za-z0-9_-]{6,40}$/

// The first failing check's message, or '' when the details may go on.
export function checkDetails({ name, serialMode, serial }) {
  if (!name) return '请输入设备名称'
  if (serialMode === 'manual') {
    if (!serial) return '请输入设备序列号'
    if (!SERIAL.test(serial)) return '设备序列号只能由字母、数字、横线和下划线组成，长度为 6~40 位'
  }
  return ''
}

// The JSON text of the creation request's `data` parameter. The platform reads the members
// by name, but its request log keeps the text as sent: one fixed order makes the requests
// for a device read alike there, from this release and from the ones before.
export function deviceDescription({ name, serialMode, serial, mac }) {
  const manual = serialMode === 'manual'
  const desc = {
    group: {},
    template: '',
    uuid_type: manual ? 2 : 1,
    manufacturer: 'ostrima',
    // A client without a MAC sends an empty one rather than the "未知" shown in tables.
    baseInfo: { name, mac: mac ? formatMac(mac) : '' },
  }
  if (manual) desc.uuid = serial
  return JSON.stringify(desc)
}

// A copy of the client's record with the platform's message queue and the device's
// identity written in.
export function linkedRecord(record, platform, { mqHost, token, serial, name }) {
  const out = cloneDeep(record)
  if (platform === 'wince') {
    Object.assign(out, { address: mqHost, port: MQ_PORT, token, uuid: serial })
    return out
  }
  out.message_queue = { ...(out.message_queue || {}), address: mqHost, port: MQ_PORT, use_ssl: false, token }
  out.client = { ...(out.client || {}), serial, friendly_name: name }
  return out
}

export const DIALOG_WIDTHS = { 1: '35%', 2: '65%', 3: '45%', 4: '40%' }

// Why a client's configuration could not be read or written, when the page cannot tell.
export const CLIENT_HINTS = Object.freeze(['被目标设备防火墙拦截，无法写入序列号', '目标客户端已关闭', '目标设备网络已断开'])

// The failure view's list of likely causes, fitting what failed: the platform's own words
// for a refused creation, the reason of a failed request, and for the client the reason
// first, then what commonly keeps a client from answering.
export function failureCauses(failure) {
  switch (failure?.stage) {
    case 'refused':
      return failure.messages?.length ? [...failure.messages] : ['Corvane云平台拒绝创建设备']
    case 'create':
      return [failure.reason || '无法连接Corvane云平台']
    default:
      return [failure?.reason, ...CLIENT_HINTS].filter(Boolean)
  }
}
