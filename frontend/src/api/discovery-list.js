// Resolves to the discovered clients (an empty list when the reply holds none), or to
// undefined when the service answers without success; rejects when the request fails.
// `client` is the HTTP client of the local service (it takes the page's origin).
export async function fetchDiscoveryList(client) {
  const { data: reply } = await client.get('/discovery_list')
  if (reply?.success !== true) return undefined
  const zephals = reply.data?.zephals
  return Array.isArray(zephals) ? zephals : []
}
