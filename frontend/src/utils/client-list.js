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

// How each sortable column compares two present values.
const COMPARE = {
  address: (a, b) => {
    const [x, y] = [ipv4Number(a), ipv4Number(b)]
    return x !== undefined && y !== undefined ? x - y : collator.compare(a, b)
  },
  text: (a, b) => collator.compare(a, b),
  time: (a, b) => (timeOf(a) ?? 0) - (timeOf(b) ?? 0),
}

export const SORTABLE = {
  address: { value: (c) => c.address, compare: COMPARE.address },
  friendly_name: { value: (c) => c.friendly_name, compare: COMPARE.text },
  platform: { value: (c) => (c.platform ? platformName(c.platform) : ''), compare: COMPARE.text },
  version: { value: (c) => c.version, compare: COMPARE.text },
  started_on: { value: (c) => c.started_on, compare: COMPARE.time },
  last_seen: { value: (c) => c.last_seen, compare: COMPARE.time },
}

export function sortClients(list, { prop, order } = {}) {
  const column = SORTABLE[prop]
  if (!column || (order !== 'ascending' && order !== 'descending')) return list
  const sign = order === 'descending' ? -1 : 1
  return [...list].sort((x, y) => {
    const [a, b] = [textOf(column.value(x)), textOf(column.value(y))]
    if (a === '' || b === '') return (a === '') - (b === '')
    return sign * column.compare(a, b)
  })
}

// The settings table's rows: each client with the interface and time it was last heard
// through (from the service's discovery status, matched by address).
export function withDiscovery(list, heard) {
  const byAddress = new Map((heard ?? []).map((c) => [c.address, c]))
  return list.map((c) => {
    const h = byAddress.get(c.address)
    return { ...c, interface: h?.interface ?? '', last_seen: h?.last_seen ?? '' }
  })
}
