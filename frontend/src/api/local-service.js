import { http } from './http.js'
import { SERVICE, refusal, send } from './failure.js'
import { discoveryState } from '../utils/discovery.js'
import { textOf } from '../utils/values.js'

// The assistant's own HTTP service, on the page's origin.

// The service's configuration bridge to a WinCE client, which answers only its own UDP
// protocol.
export const bridgeUrl = (path, address) => `${path}?address=${address}`

// Each of these resolves to the reply's data and rejects with a CallError: the service's
// own message when it refuses, the time limit's or the network's words otherwise.
async function serviceCall(request) {
  const { data: reply } = await send(SERVICE, request)
  if (reply?.success !== true) throw refusal(reply, SERVICE)
  return reply.data
}

// The interfaces discovery listens on, or why it cannot; per client, where it was heard.
export async function discoveryStatus({ signal } = {}) {
  return discoveryState(await serviceCall((limit) => http.get('/discovery_status', { ...limit, signal })))
}

// Whether the service reaches `port` at `address` ({ reachable, ms }); the reason otherwise.
export async function probe(address, port, { signal } = {}) {
  const data = await serviceCall((limit) => http.get('/probe', { ...limit, params: { address, port }, signal }))
  return { reachable: data?.reachable === true, ms: Number(data?.ms) }
}

// Saves a file in the user's download folder; resolves to its full path.
export async function exportFile(name, content) {
  const data = await serviceCall((limit) => http.post('/export', new URLSearchParams({ name, content }), limit))
  return textOf(data?.path)
}
