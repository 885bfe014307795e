import { http } from './http.js'

// The assistant's own HTTP service, on the page's origin.

// Resolves to the discovered clients (an empty list when the reply holds none), or to
// undefined when the service answers without success; rejects when the request fails.
export async function fetchDiscoveryList(client = http) {
  const { data: reply } = await client.get('/discovery_list')
  if (reply?.success !== true) return undefined
  const zephals = reply.data?.zephals
  return Array.isArray(zephals) ? zephals : []
}

// The service's configuration bridge to a WinCE client, which answers only its own UDP
// protocol.
export const bridgeUrl = (path, address) => `${path}?address=${address}`
