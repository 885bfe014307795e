import { http } from '../api/http.js'
import { readDesktopRecord, recordPayload } from './config-records.js'

// Reading and writing one client's configuration: WinCE clients through the local
// service's bridge, the others directly on their port 10102. The address goes into the URL
// as it is.

const DESKTOP_PORT = 10102
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded;charset=utf-8' }
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

const desktopUrl = (address, path) => `http://${address}:${DESKTOP_PORT}${path}`

// Resolves to the record; rejects when the request fails, the answer is not a success or
// carries no usable record.
export async function readConfig(address, platform) {
  const wince = platform === 'wince'
  const { data: reply } = wince
    ? await http.get(`/get_config?address=${address}`)
    : await http.get(desktopUrl(address, '/get_config'))
  if (reply?.success !== true) throw new Error(`the client refused: ${JSON.stringify(reply)}`)
  if (wince) {
    if (!isObject(reply.data)) throw new Error('configuration is not a JSON object')
    return reply.data
  }
  return readDesktopRecord(reply.data)
}

// Resolves to { ok, reply }; rejects only when the request fails.
export async function writeConfig(address, platform, record) {
  const body = new URLSearchParams({ payload: recordPayload(record) })
  const url = platform === 'wince' ? `/update_config?address=${address}` : desktopUrl(address, '/update_config')
  const { data: reply } = await http.post(url, body, { headers: FORM })
  return { ok: reply?.success === true, reply }
}
