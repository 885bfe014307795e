import { computed, toValue } from 'vue'
import { discoveryIndex, filterClients, sortClients, sortsByDiscovery, withDiscovery } from '../utils/client-list.js'

// The client tables' list: the discovered clients (`clients`, a frozen list that the store
// keeps as long as the service's reply is unchanged) that the applied search keeps, in the
// chosen column's order. Where and when each was last heard (`heard`, the discovery status,
// new at every poll) goes only into the rows shown, by `withHeard`, unless the order itself
// is by it. So with 10,000 clients a poll that brings the same list redoes neither the search
// nor the order nor a copy of every record. `clients` is a ref or a getter; `search`, `heard`
// and `sort` are refs.
export function useClientList(clients, search, heard, sort) {
  const filtered = computed(() => filterClients(toValue(clients), search.value))
  const seen = computed(() => discoveryIndex(heard.value.clients))
  const listed = computed(() =>
    sortsByDiscovery(sort.value.prop)
      ? sortClients(withDiscovery(filtered.value, seen.value), sort.value)
      : sortClients(filtered.value, sort.value),
  )
  const withHeard = (list) => withDiscovery(list, seen.value)
  return { filtered, listed, withHeard }
}
