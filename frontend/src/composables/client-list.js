import { computed, toValue } from 'vue'
import { discoveryIndex, filterClients, sortClients, sortsByDiscovery, withDiscovery } from '../utils/client-list.js'

// The client tables' list: the discovered clients (`clients`, a frozen list that the store
// keeps as long as the service's reply is unchanged) that the applied search keeps, in the
// chosen column's order. Where and when each was last heard (`heard`, the discovery status,
// new at every poll) goes only into the rows shown, by `withHeard`, unless the order itself
// is by it. So with 10,000 clients a poll that brings the same list redoes neither the search
// nor the order nor a copy of every record, and one that brings a slightly different list
// sorts it starting from the order before. `clients` is a ref or a getter; `search`, `heard`
// and `sort` are refs.
export function useClientList(clients, search, heard, sort) {
  const filtered = computed(() => filterClients(toValue(clients), search.value))
  const seen = computed(() => discoveryIndex(heard.value.clients))
  // The last order worked out: a list that changed a little sorts almost for free from it.
  let lastSorted
  const listed = computed(() => {
    const list = sortsByDiscovery(sort.value.prop) ? withDiscovery(filtered.value, seen.value) : filtered.value
    const sorted = sortClients(list, sort.value, lastSorted)
    lastSorted = sorted === list ? undefined : sorted
    return sorted
  })
  const withHeard = (list) => withDiscovery(list, seen.value)
  return { filtered, listed, withHeard }
}
