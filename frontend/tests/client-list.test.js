import { describe, expect, it } from 'vitest'
import { ref, shallowRef } from 'vue'
import { useClientList } from '../src/composables/client-list.js'
import { usePagedList } from '../src/composables/paged-list.js'
import { sortClients } from '../src/utils/client-list.js'

// A poll brings a new discovery status every time and, mostly, the same list: only the rows
// shown take the new status, the search and the order are not worked out again, unless the
// order is by when a client was last heard.
describe('client table list across polls', () => {
  const clients = Object.freeze(
    Array.from({ length: 12 }, (_, i) => Object.freeze({ address: `10.0.0.${i}`, friendly_name: `c${(i * 5) % 12}`, platform: 'linux' })),
  )
  const status = (second) => ({
    clients: clients.map((c, i) => ({ address: c.address, interface: 'eth0', last_seen: new Date(Date.UTC(2026, 0, 1, 0, 0, (i * 7 + second) % 12)).toISOString() })),
  })
  const make = (prop, order) => {
    const list = shallowRef(clients)
    const heard = shallowRef(status(0))
    const sort = ref({ prop, order })
    const { listed, withHeard } = useClientList(list, ref(''), heard, sort)
    const { rows } = usePagedList(listed, withHeard)
    return { list, heard, listed, rows }
  }

  it.each([
    ['', null],
    ['friendly_name', 'ascending'],
  ])('ordered by %j: a new status keeps the list as it was, and the rows shown take it', (prop, order) => {
    const { heard, listed, rows } = make(prop, order)
    const before = listed.value
    expect(rows.value[0].last_seen).toBe(status(0).clients.find((c) => c.address === rows.value[0].address).last_seen)
    heard.value = status(3)
    expect(listed.value).toBe(before)
    expect(rows.value.map((r) => r.address)).toEqual(before.slice(0, 5).map((c) => c.address))
    for (const row of rows.value) expect(row.last_seen).toBe(status(3).clients.find((c) => c.address === row.address).last_seen)
  })

  it('ordered by last heard: each status orders the list anew', () => {
    const { heard, listed } = make('last_seen', 'descending')
    const newest = (second) => status(second).clients.reduce((a, b) => (a.last_seen > b.last_seen ? a : b)).address
    expect(listed.value[0].address).toBe(newest(0))
    heard.value = status(5)
    expect(listed.value[0].address).toBe(newest(5))
    expect(newest(5)).not.toBe(newest(0))
  })

  it('a new list is searched and ordered again', () => {
    const { list, listed } = make('friendly_name', 'ascending')
    list.value = Object.freeze([{ address: '10.0.9.9', friendly_name: 'a0', platform: 'linux' }, ...clients])
    expect(listed.value[0].address).toBe('10.0.9.9')
    expect(listed.value).toHaveLength(13)
  })
})

// An earlier order handed to the sort only speeds it up: whatever it is, the result is the
// list's own stable sort.
describe('sorting from an earlier order', () => {
  let seed = 7
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n
  }
  const names = ['乙', 'alpha', 'Alpha', '', '甲', 'b10', 'b9', 'same', 'same']
  const list = Array.from({ length: 40 }, (_, i) => ({
    address: i === 5 ? '' : `10.0.${random(3)}.${i}`,
    friendly_name: names[random(names.length)],
    version: `1.${random(12)}.0`,
  }))
  const shuffled = (l) => l.map((c) => [random(1000), c]).sort((a, b) => a[0] - b[0]).map(([, c]) => c)
  const changed = [...list.slice(3), { address: '10.0.9.9', friendly_name: 'new' }, list[0]]

  it.each(['friendly_name', 'address', 'version'].flatMap((prop) => ['ascending', 'descending'].map((order) => [prop, order])))(
    '%s %s',
    (prop, order) => {
      const sort = { prop, order }
      const plain = sortClients(list, sort)
      for (const previous of [plain, [...plain].reverse(), shuffled(list), sortClients(changed, sort), [plain[3], plain[3], { address: undefined }], []]) {
        expect(sortClients(list, sort, previous)).toEqual(plain)
      }
      expect(sortClients(changed, sort, plain)).toEqual(sortClients(changed, sort))
    },
  )
})
