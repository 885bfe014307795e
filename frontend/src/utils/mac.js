// The one display form of a MAC address: groups of two joined by "-", upper case.
export const UNKNOWN_MAC = '未知'

export function macGroups(mac) {
  const bare = String(mac).replaceAll('-', '')
  const groups = []
  for (let i = 0; i < bare.length; i += 2) groups.push(bare.slice(i, i + 2))
  return groups.join('-')
}

// Upper case for showing and sending; searches compare in lower case ({ lower: true }).
export function formatMac(mac, { lower = false } = {}) {
  if (mac === undefined || mac === null || mac === '') return UNKNOWN_MAC
  const grouped = macGroups(mac)
  return lower ? grouped.toLowerCase() : grouped.toUpperCase()
}
