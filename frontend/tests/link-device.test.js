import { describe, expect, it, vi } from 'vitest'
import { createDateFromId, deviceFilter, deviceListParams, devicePageCount, withCreateDate } from '../src/utils/device-list.js'
import { checkDetails, deviceDescription, linkedRecord } from '../src/utils/linking.js'
import { createLinkFlow } from '../src/composables/link-flow.js'
import { matches } from '../../tests/support/platform-mock.mjs'

const BASE = { company_id: 'c-1', last_online_date: { $gt: 5 }, nested: { a: [1] } }

describe('device list request', () => {
  it('builds the filter from a copy of the base filter', () => {
    const base = structuredClone(BASE)
    const filter = deviceFilter(base, { status: '未接入', search: 'x' })
    filter.nested.a.push(2)
    expect(base).toEqual(BASE)
    expect(filter.last_online_date).toEqual({ $exists: 0 }) // replaces the base member
    expect(deviceFilter(base, { status: '已接入' }).last_online_date).toEqual({ $exists: 1 })
  })

  it('adds no member once status and search are cleared', () => {
    expect(deviceFilter({ company_id: 'c-1' }, { status: '', search: '' })).toEqual({ company_id: 'c-1' })
    expect(deviceFilter(undefined, {})).toEqual({})
  })

  it('searches name, MAC and serial case-insensitively for the literal text', () => {
    const filter = deviceFilter({}, { search: 'a.b' })
    expect(filter.$or.map((alt) => Object.keys(alt)[0])).toEqual(['baseInfo.name', 'baseInfo.mac', 'uuid'])
    expect(filter.$or[0]['baseInfo.name']).toEqual({ $regex: 'a\\.b', $options: 'i' })
    const hit = (record) => matches(record, filter)
    expect(hit({ baseInfo: { name: 'xA.By' } })).toBe(true)
    expect(hit({ baseInfo: { name: 'axb' }, uuid: 'a-b' })).toBe(false)
    expect(hit({ baseInfo: { mac: '' }, uuid: 'SN-a.b' })).toBe(true)
    expect(matches({ uuid: 'a(b' }, deviceFilter({}, { search: '(' }))).toBe(true)
  })

  it('asks for one page of ten, newest first', () => {
    const p = deviceListParams({ company_id: 'c' }, { status: '', search: '', page: 3 })
    expect(p.operation).toBe('list')
    expect(p.collection).toBe('device')
    expect(JSON.parse(p.params)).toEqual([{ company_id: 'c' }, {}, { _id: -1 }, 10, 20])
  })

  it('counts at least one page', () => {
    expect([0, 1, 10, 11, 12].map(devicePageCount)).toEqual([1, 1, 1, 2, 2])
  })
})

describe('creation time from the record id', () => {
  it('reads the first eight hex digits as seconds', () => {
    expect(new Date(createDateFromId('63d8f2a1000000000000abcd')).toISOString()).toBe('2023-01-31T10:51:13.000Z')
    expect(createDateFromId('zz')).toBeUndefined()
    expect(withCreateDate({ id: '63d8f2a1', create_date: 5 }).create_date).toBe(5)
    expect(withCreateDate({ id: '63d8f2a1' }).create_date).toBe(1675162273000)
  })
})

describe('device details', () => {
  it.each([
    [{ name: '', serialMode: 'manual', serial: '' }, '请输入设备名称'],
    [{ name: 'n', serialMode: 'manual', serial: '' }, '请输入设备序列号'],
    [{ name: 'n', serialMode: 'manual', serial: 'abcde' }, '设备序列号只能由字母、数字、横线和下划线组成，长度为 6~40 位'],
    [{ name: 'n', serialMode: 'manual', serial: 'abc def' }, '设备序列号只能由字母、数字、横线和下划线组成，长度为 6~40 位'],
    [{ name: 'n', serialMode: 'manual', serial: 'a'.repeat(41) }, '设备序列号只能由字母、数字、横线和下划线组成，长度为 6~40 位'],
    [{ name: 'n', serialMode: 'manual', serial: 'Ab-_9'.repeat(8) }, ''],
    [{ name: 'n', serialMode: 'auto', serial: 'bad serial!' }, ''],
  ])('%j -> %j', (details, message) => {
    expect(checkDetails(details)).toBe(message)
  })

  it('describes the new device in order, serial only when typed', () => {
    expect(deviceDescription({ name: 'n', serialMode: 'auto', serial: 'x', mac: 'a4bb6d1c2e3f' })).toBe(
      '{"group":{},"template":"","uuid_type":1,"manufacturer":"ostrima","baseInfo":{"name":"n","mac":"A4-BB-6D-1C-2E-3F"}}',
    )
    expect(JSON.parse(deviceDescription({ name: 'n', serialMode: 'manual', serial: 'SN-0001', mac: '' }))).toMatchObject({
      uuid_type: 2,
      uuid: 'SN-0001',
      baseInfo: { mac: '' },
    })
  })
})

describe('configuration write-back', () => {
  const link = { mqHost: 'mq.host', token: 'tok', serial: 'SN1', name: 'Dev' }
  it('sets the WinCE fields and keeps the rest', () => {
    const record = { address: 'old', port: '1', token: '', uuid: '', log_level: 3 }
    expect(linkedRecord(record, 'wince', link)).toEqual({ address: 'mq.host', port: '9883', token: 'tok', uuid: 'SN1', log_level: 3 })
    expect(record.address).toBe('old')
  })
  it('sets message_queue and client of a desktop record', () => {
    const record = { message_queue: { address: 'a', port: '1', use_ssl: true, token: '', qos: 1 }, client: { serial: '', friendly_name: 'x', id: 7 } }
    expect(linkedRecord(record, 'darwin', link)).toEqual({
      message_queue: { address: 'mq.host', port: '9883', use_ssl: false, token: 'tok', qos: 1 },
      client: { serial: 'SN1', friendly_name: 'Dev', id: 7 },
    })
  })
})

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function flowWith(overrides = {}) {
  const deps = {
    createDevice: vi.fn(async () => ({ success: true, datas: { uuid: 'GEN-1' } })),
    readConfig: vi.fn(async () => ({ message_queue: {}, client: {} })),
    writeConfig: vi.fn(async () => ({ ok: true, reply: { success: true } })),
    connection: () => ({ mqHost: 'mq', token: 'tok' }),
    toast: { error: vi.fn() },
    ...overrides,
  }
  return { deps, flow: createLinkFlow(deps) }
}

const CLIENT = { address: '10.0.0.5', platform: 'windows', mac: 'a4bb6d1c2e3f' }

describe('linking dialog', () => {
  it('walks from details to success, writing the created serial', async () => {
    const { deps, flow } = flowWith()
    expect(flow.confirmDetails()).toBe(false)
    expect(deps.toast.error).toHaveBeenLastCalledWith('请输入设备名称')
    flow.state.name = 'Dev'
    expect(flow.confirmDetails()).toBe(true)
    expect(flow.state.step).toBe(2)
    await flow.next()
    expect(deps.toast.error).toHaveBeenLastCalledWith('请先选择本地发现的设备')
    expect(flow.state.step).toBe(2)
    flow.choose(CLIENT)
    const done = flow.next()
    expect(flow.state.step).toBe(3)
    await done
    expect(flow.state).toMatchObject({ step: 4, succeeded: true, serial: 'GEN-1' })
    expect(deps.writeConfig.mock.calls[0][2].client).toEqual({ serial: 'GEN-1', friendly_name: 'Dev' })
  })

  it.each([
    ['refused with messages', { createDevice: async () => ({ success: false, messages: ['a', 'b'] }) }, '创建设备失败！a, b'],
    ['refused without messages', { createDevice: async () => ({ success: false, messages: [] }) }, '创建设备失败！'],
    ['creation request failed', { createDevice: async () => Promise.reject(new Error('net')) }, '请求Corvane云平台失败'],
    ['read failed', { readConfig: async () => Promise.reject(new Error('x')) }, '获取Zephal配置失败'],
    ['write refused', { writeConfig: async () => ({ ok: false, reply: {} }) }, '下发Zephal配置失败'],
    ['write failed', { writeConfig: async () => Promise.reject(new Error('x')) }, '下发Zephal配置失败'],
  ])('%s ends in the failure view', async (_, overrides, message) => {
    const { deps, flow } = flowWith(overrides)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    expect(flow.state).toMatchObject({ step: 4, succeeded: false })
    expect(deps.toast.error).toHaveBeenCalledWith(message)
  })

  it('continues an existing device without creating it', async () => {
    const { deps, flow } = flowWith()
    flow.continueExisting({ uuid: 'OLD-1', baseInfo: { name: 'Old' } })
    expect(flow.state).toMatchObject({ step: 2, existing: true })
    flow.choose({ ...CLIENT, platform: 'wince' })
    await flow.next()
    expect(deps.createDevice).not.toHaveBeenCalled()
    expect(deps.readConfig).toHaveBeenCalledWith('10.0.0.5', 'wince')
    expect(deps.writeConfig.mock.calls[0][2]).toMatchObject({ uuid: 'OLD-1', port: '9883', token: 'tok', address: 'mq' })
    expect(flow.state.succeeded).toBe(true)
  })

  it('ignores completions that arrive after a reset', async () => {
    const created = deferred()
    const { deps, flow } = flowWith({ createDevice: () => created.promise })
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    const done = flow.next()
    flow.reset()
    created.resolve({ success: true, datas: { uuid: 'LATE' } })
    await done
    expect(flow.state).toMatchObject({ step: 1, serial: '', succeeded: false, name: '', serialMode: 'auto', address: '' })
    expect(deps.readConfig).not.toHaveBeenCalled()
  })
})
