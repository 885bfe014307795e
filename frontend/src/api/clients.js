import { http } from './http.js'
import { bridgeUrl } from './local-service.js'
import { readDesktopRecord, recordPayload } from '../utils/config-records.js'
import { isObject } from '../utils/values.js'

// Reading and writing one client's configuration: WinCE clients through the local
// service's bridge, the others directly on their port 10102. The address goes into the URL
// as it is.

const DESKTOP_PORT = 10102
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded;charset=utf-8' }

const configUrl = (address, platform, path) =>
  platform === 'wince' ? bridgeUrl(path, address) : `http://${address}:${DESKTOP_PORT}${path}`

// Resolves to the record; rejects when the request fails, the answer is not a success or
// carries no usable record.
export async function readConfig(address, platform) {
  const { data: reply } = await http.get(configUrl(address, platform, '/get_config'))
  if (reply?.success !== true) throw new Error(`the client refused: ${JSON.stringify(reply)}`)
  if (platform === 'wince') {
    if (!isObject(reply.data)) throw new Error('configuration is not a JSON object')
    return reply.data
  }
  return readDesktopRecord(reply.data)
}

// Resolves to { ok, reply }; rejects only when the request fails.
export async function writeConfig(address, platform, record) {
  const body = new URLSearchParams({ payload: recordPayload(record) })
  const { data: reply } = await http.post(configUrl(address, platform, '/update_config'), body, { headers: FORM })
  return { ok: reply?.success === true, reply }
}
