// Reads /discovery_list for one store: each call resolves to the discovered clients (an empty
// list when the reply holds none), or to undefined when the service answers without success
// or not in JSON; it rejects when the request fails. `client` is the HTTP client of the
// local service (it takes the page's origin).
//
// The list can hold 10,000 clients and is asked for every five seconds, while it seldom
// changes: the reply is taken as text, and a text equal to the last one resolves to the very
// list resolved then, so nothing that shows it has anything to work out again. A new list is
// parsed once and frozen, records and all: the views read it as it is, and no reactive proxy
// is ever made for (or tracks) each of its records.
export function discoveryListReader(client) {
  let lastText
  let lastList
  return async function fetchDiscoveryList() {
    const { data } = await client.get('/discovery_list', { responseType: 'text' })
    const text = typeof data === 'string' ? data : undefined
    if (text !== undefined && text === lastText) return lastList
    const reply = text === undefined ? data : parsed(text)
    if (reply?.success !== true) return undefined
    const zephals = reply.data?.zephals
    const list = frozenList(Array.isArray(zephals) ? zephals : [])
    if (text !== undefined) {
      lastText = text
      lastList = list
    }
    return list
  }
}

function parsed(text) {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function frozenList(records) {
  for (const record of records) Object.freeze(record)
  return Object.freeze(records)
}
