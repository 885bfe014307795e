import { formatMac } from './mac.js'

// The client list of the settings page: names, filter, paging, and the two-gateway rule.

export const PAGE_SIZE = 5

const PLATFORM_NAMES = { wince: 'WinCE', windows: 'Windows', linux: 'Linux', darwin: 'macOS' }

export function platformName(platform) {
  return Object.hasOwn(PLATFORM_NAMES, platform) ? PLATFORM_NAMES[platform] : platform
}

const text = (v) => (v === undefined || v === null ? '' : String(v))

// The platform is searched by its value ("darwin"), not by its shown name ("macOS").
export function filterClients(list, search) {
  const needle = text(search).toLowerCase()
  if (needle === '') return list
  return list.filter((c) => {
    const mac = c.mac ? formatMac(c.mac, { lower: true }) : ''
    return (
      mac.includes(needle) ||
      text(c.address).includes(needle) ||
      text(c.friendly_name).toLowerCase().includes(needle) ||
      text(c.platform).toLowerCase().includes(needle)
    )
  })
}

export const pageCount = (length) => Math.max(1, Math.ceil(length / PAGE_SIZE))

// A page number past the end shows the last page.
export function pageOf(list, page) {
  const shown = Math.min(Math.max(1, page), pageCount(list.length))
  return list.slice((shown - 1) * PAGE_SIZE, shown * PAGE_SIZE)
}

const filled = (v) => text(v) !== ''

// Two gateways on two adapters route the device two ways. Check boxes play no part, and
// values in disabled fields count.
export function twoGatewayWarning(record) {
  const type0 = record.nic0_network_type
  const type1 = record.nic1_network_type
  if (type0 === 'dhcp' && type1 === 'dhcp') return false
  const gw0 = filled(record.nic0_gateway)
  const gw1 = filled(record.nic1_gateway)
  return (type0 === 'dhcp' && gw1) || (type1 === 'dhcp' && gw0) || (gw0 && gw1)
}
