import { cloneDeep, escapeRegExp } from 'lodash-es'

// The platform's device list: the request of one page, and what the table makes of a reply.

export const DEVICE_PAGE_SIZE = 10

export const LINKED = '已接入'
export const NOT_LINKED = '未接入'

// The base filter comes from the store; it is copied so that adding members never reaches
// the store's object. An added member replaces one of the same name.
export function deviceFilter(baseQuery, { status = '', search = '' } = {}) {
  const filter = cloneDeep(baseQuery ?? {})
  if (status === NOT_LINKED) filter.last_online_date = { $exists: 0 }
  else if (status === LINKED) filter.last_online_date = { $exists: 1 }
  if (search !== '') {
    // Every character of the search text matches itself: a case-insensitive substring search.
    const pattern = escapeRegExp(search)
    filter.$or = ['baseInfo.name', 'baseInfo.mac', 'uuid'].map((field) => ({
      [field]: { $regex: pattern, $options: 'i' },
    }))
  }
  return filter
}

// Query parameters of the list request for one page.
export function deviceListParams(baseQuery, { status, search, page }) {
  const skip = (Math.max(1, page) - 1) * DEVICE_PAGE_SIZE
  return {
    operation: 'list',
    collection: 'device',
    params: JSON.stringify([deviceFilter(baseQuery, { status, search }), {}, { _id: -1 }, DEVICE_PAGE_SIZE, skip]),
  }
}

// The first eight hex digits of a record id count the seconds since 1970 (UTC).
export function createDateFromId(id) {
  const head = String(id ?? '').slice(0, 8)
  if (!/^[0-9a-fA-F]{8}$/.test(head)) return undefined
  return parseInt(head, 16) * 1000
}

export function withCreateDate(record) {
  if (record.create_date !== undefined && record.create_date !== null) return record
  return { ...record, create_date: createDateFromId(record.id) }
}

export const isLinked = (record) => Number(record?.last_online_date) > 0

// The pager counts at least one page.
export const devicePageCount = (total) => Math.max(1, Math.ceil((Number(total) || 0) / DEVICE_PAGE_SIZE))
