import { formatMac } from './mac.js'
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
