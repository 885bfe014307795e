import { http } from './http.js'
import { bridgeUrl } from './local-service.js'
import { SERVICE, clientTarget, refusal, send, CallError } from './failure.js'
import { readDesktopRecord, recordPayload } from '../utils/config-records.js'
import { isObject } from '../utils/values.js'

// Reading and writing one client's configuration: WinCE clients through the local
// service's bridge, the others directly on their port 10102. The address goes into the URL
// as it is. `signal` (an AbortSignal) cancels a call the page no longer waits for.

export const DESKTOP_PORT = 10102
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded;charset=utf-8' }

const configUrl = (address, platform, path) =>
  platform === 'wince' ? bridgeUrl(path, address) : `http://${address}:${DESKTOP_PORT}${path}`

// Who answers for a client: the local service for WinCE, the client itself otherwise.
export const configTarget = (address, platform) =>
  platform === 'wince' ? SERVICE : clientTarget(address, DESKTOP_PORT)

// Resolves to the record; rejects with a CallError when the request fails, the answer is
// not a success or carries no usable record.
export async function readConfig(address, platform, { signal } = {}) {
  const target = configTarget(address, platform)
  const { data: reply } = await send(target, (limit) => http.get(configUrl(address, platform, '/get_config'), { ...limit, signal }))
  if (reply?.success !== true) throw refusal(reply, target)
  try {
    if (platform !== 'wince') return readDesktopRecord(reply.data)
    if (isObject(reply.data)) return reply.data
    throw new Error('configuration is not a JSON object')
  } catch (err) {
    throw new CallError('客户端的配置无法识别', { reply, error: err })
  }
}

// Resolves to { ok, reply, reason } (reason: the refusal's text, '' when none was given);
// rejects with a CallError only when the request fails.
export async function writeConfig(address, platform, record, { signal } = {}) {
  const target = configTarget(address, platform)
  const body = new URLSearchParams({ payload: recordPayload(record) })
  const { data: reply } = await send(target, (limit) =>
    http.post(configUrl(address, platform, '/update_config'), body, { ...limit, headers: FORM, signal }),
  )
  const ok = reply?.success === true
  return { ok, reply, reason: ok ? '' : refusal(reply, target).reason }
}
