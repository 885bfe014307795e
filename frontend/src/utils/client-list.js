import { formatMac } from './mac.js'
import { platformName } from './platforms.js'
import { textOf } from './values.js'

// The client list of the client settings page: filter and paging.

export const PAGE_SIZE = 5

// The platform is searched by its value ("darwin"), not by its shown name ("macOS").
export function filterClients(list, search) {
  const needle = textOf(search).toLowerCase()
  if (needle === '') return list
  return list.filter((c) => {
    const mac = c.mac ? formatMac(c.mac, { lower: true }) : ''
    return (
      mac.includes(needle) ||
      textOf(c.address).includes(needle) ||
      textOf(c.friendly_name).toLowerCase().includes(needle) ||
      textOf(c.platform).toLowerCase().includes(needle)
    )
  })
}

export const pageCount = (length) => Math.max(1, Math.ceil(length / PAGE_SIZE))

// A page number past the end shows the last page.
export function pageOf(list, page) {
  const shown = Math.min(Math.max(1, page), pageCount(list.length))
  return list.slice((shown - 1) * PAGE_SIZE, shown * PAGE_SIZE)
}

// Sorting by a column of the table: `order` 'ascending' or 'descending' (the toolkit's
// words), anything else keeps the list's own order. Empty values stay last either way.
const collator = new Intl.Collator('zh-CN', { numeric: true })

const ipv4Number = (text) => {
  const parts = textOf(text).split('.')
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p))) return undefined
  return parts.reduce((n, p) => n * 256 + Number(p), 0)
}

const timeOf = (text) => {
  const t = Date.parse(textOf(text).replace(' ', 'T'))
  return Number.isFinite(t) ? t : undefined
}

// How each sortable column compares two present values: `key` turns a value into what
// `compare` takes, once per record and not once per comparison (a list can hold 10,000).
const COMPARE = {
  address: {
    key: (text) => ({ text, n: ipv4Number(text) }),
    compare: (a, b) => (a.n !== undefined && b.n !== undefined ? a.n - b.n : collator.compare(a.text, b.text)),
  },
  text: { key: (text) => text, compare: (a, b) => collator.compare(a, b) },
  time: { key: (text) => timeOf(text) ?? 0, compare: (a, b) => a - b },
}

export const SORTABLE = {
  address: { value: (c) => c.address, ...COMPARE.address },
  friendly_name: { value: (c) => c.friendly_name, ...COMPARE.text },
  platform: { value: (c) => (c.platform ? platformName(c.platform) : ''), ...COMPARE.text },
  version: { value: (c) => c.version, ...COMPARE.text },
  started_on: { value: (c) => c.started_on, ...COMPARE.time },
  last_seen: { value: (c) => c.last_seen, ...COMPARE.time },
}

// Whether ordering by the column `prop` depends on the discovery status (see withDiscovery),
// which changes with every poll; other orders depend on the list alone.
export const sortsByDiscovery = (prop) => prop === 'last_seen'

// `previous`, an earlier result of this function, only makes it faster: the records go into
// the sort in that order first (matched by address), so that a list that changed a little
// is nearly in order already and the sort (a merge sort that finds runs) compares about
// once per record instead of n log n times. Ties keep the list's own order either way.
export function sortClients(list, { prop, order } = {}, previous = undefined) {
  const column = SORTABLE[prop]
  if (!column || (order !== 'ascending' && order !== 'descending')) return list
  const sign = order === 'descending' ? -1 : 1
  const keyed = list.map((client, index) => {
    const text = textOf(column.value(client))
    return { client, index, empty: text === '', key: text === '' ? undefined : column.key(text) }
  })
  inOrderOf(keyed, previous).sort((x, y) => {
    if (x.empty || y.empty) return x.empty - y.empty || x.index - y.index
    return sign * column.compare(x.key, y.key) || x.index - y.index
  })
  return keyed.map((k) => k.client)
}

// Rearranges `keyed` in place: first the records found in `previous`, in its order, then the
// rest in their own.
function inOrderOf(keyed, previous) {
  if (!Array.isArray(previous) || previous.length === 0) return keyed
  const rank = new Map()
  previous.forEach((c, i) => rank.set(c?.address, i))
  const slots = new Array(previous.length)
  const rest = []
  for (const k of keyed) {
    const r = rank.get(k.client?.address)
    if (r === undefined || slots[r] !== undefined) rest.push(k)
    else slots[r] = k
  }
  let n = 0
  for (const k of slots) if (k !== undefined) keyed[n++] = k
  for (const k of rest) keyed[n++] = k
  return keyed
}

// Where and when each client was last heard (the `clients` of the service's discovery
// status), by address.
export const discoveryIndex = (heard) => new Map((heard ?? []).map((c) => [c.address, c]))

// The client tables' rows: each client with the interface and time it was last heard
// through (from the service's discovery status, matched by address). `heard` is that list,
// or its discoveryIndex.
export function withDiscovery(list, heard) {
  const byAddress = heard instanceof Map ? heard : discoveryIndex(heard)
  return list.map((c) => {
    const h = byAddress.get(c.address)
    return { ...c, interface: h?.interface ?? '', last_seen: h?.last_seen ?? '' }
  })
}
