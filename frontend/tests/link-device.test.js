import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import LinkDevice from '../src/pages/link-device/LinkDevice.vue'
import { installElement } from '../src/plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from '../src/plugins/fontawesome.js'
import { createZephalStore } from '../src/store/index.js'
import { toast } from '../src/utils/toast.js'
import { fakeClient, memoryStorage } from './helpers.js'
import { createDateFromId, deviceFilter, deviceListParams, devicePageCount, withCreateDate } from '../src/utils/device-list.js'
import { CLIENT_HINTS, checkDetails, deviceDescription, failureCauses, linkedRecord } from '../src/utils/linking.js'
import { CallError } from '../src/api/failure.js'
import { CONFIRM_INTERVAL_MS, CONFIRM_LIMIT_MS, createLinkFlow } from '../src/composables/link-flow.js'
import { matches } from '../../tests/support/platform-mock.mjs'

// The device page's platform calls, each answered by the test.
const platform = vi.hoisted(() => ({ listDevices: vi.fn(), removeDevice: vi.fn(), fetchUserInfo: vi.fn() }))
vi.mock('../src/api/devices.js', async (original) => ({
  ...(await original()),
  listDevices: platform.listDevices,
  removeDevice: platform.removeDevice,
}))
vi.mock('../src/api/platform.js', async (original) => ({ ...(await original()), fetchUserInfo: platform.fetchUserInfo }))

registerGlyphs()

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

describe('likely causes of a failed linking', () => {
  it.each([
    ['refused with messages', { stage: 'refused', messages: ['设备序列号已存在', '配额已满'] }, ['设备序列号已存在', '配额已满']],
    ['refused without messages', { stage: 'refused', messages: [] }, ['Corvane云平台拒绝创建设备']],
    ['creation request failed', { stage: 'create', reason: 'Corvane云平台无响应（15 秒）' }, ['Corvane云平台无响应（15 秒）']],
    ['client read failed', { stage: 'read', reason: '无法连接客户端 10.0.0.5:10102' }, ['无法连接客户端 10.0.0.5:10102', ...CLIENT_HINTS]],
    ['client write refused without a reason', { stage: 'write', reason: '' }, CLIENT_HINTS],
  ])('%s', (_, failure, causes) => {
    expect(failureCauses(failure)).toEqual(causes)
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
    // The linked device is online at the first look.
    listDevices: vi.fn(async (serial) => ({ success: true, data: { data: [{ uuid: serial, last_online_date: 1 }], recordsTotal: 1 } })),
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

  const timeout = () => Promise.reject(new CallError('客户端无响应（10 秒）'))
  it.each([
    ['refused with messages', { createDevice: async () => ({ success: false, messages: ['a', 'b'] }) }, ['创建设备失败！a, b', ''], { stage: 'refused', messages: ['a', 'b'] }, false],
    ['refused without messages', { createDevice: async () => ({ success: false, messages: [] }) }, ['创建设备失败！', ''], { stage: 'refused', messages: [] }, false],
    ['creation request failed', { createDevice: () => Promise.reject(new CallError('无法连接Corvane云平台')) }, ['请求Corvane云平台失败', '无法连接Corvane云平台'], { stage: 'create' }, false],
    ['read timed out', { readConfig: timeout }, ['获取Zephal配置失败', '客户端无响应（10 秒）'], { stage: 'read' }, true],
    ['write refused', { writeConfig: async () => ({ ok: false, reply: {}, reason: '保存失败：磁盘只读' }) }, ['下发Zephal配置失败', '保存失败：磁盘只读'], { stage: 'write' }, true],
    ['write failed', { writeConfig: timeout }, ['下发Zephal配置失败', '客户端无响应（10 秒）'], { stage: 'write' }, true],
  ])('%s ends in the failure view, saying why', async (_, overrides, toast, failure, created) => {
    const { deps, flow } = flowWith(overrides)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    expect(flow.state).toMatchObject({ step: 4, succeeded: false, failure, created })
    expect(deps.toast.error).toHaveBeenCalledWith(...toast)
  })

  it('continues an existing device without creating it', async () => {
    const { deps, flow } = flowWith()
    flow.continueExisting({ uuid: 'OLD-1', baseInfo: { name: 'Old' } })
    expect(flow.state).toMatchObject({ step: 2, existing: true })
    flow.choose({ ...CLIENT, platform: 'wince' })
    await flow.next()
    expect(deps.createDevice).not.toHaveBeenCalled()
    expect(deps.readConfig).toHaveBeenCalledWith('10.0.0.5', 'wince', { signal: expect.any(AbortSignal) })
    expect(deps.writeConfig.mock.calls[0][2]).toMatchObject({ uuid: 'OLD-1', port: '9883', token: 'tok', address: 'mq' })
    expect(flow.state.succeeded).toBe(true)
  })

  it('a retry after a failed write writes again to the device it created, without creating another', async () => {
    const writes = [async () => ({ ok: false, reply: {}, reason: '' }), async () => ({ ok: true, reply: {} })]
    const { deps, flow } = flowWith({ writeConfig: vi.fn(() => writes.shift()()) })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    expect(flow.state).toMatchObject({ step: 4, succeeded: false, created: true, serial: 'GEN-1' })
    const again = flow.retry()
    expect(flow.state).toMatchObject({ step: 3, failure: null })
    await again
    expect(flow.state).toMatchObject({ step: 4, succeeded: true, serial: 'GEN-1' })
    expect(deps.createDevice).toHaveBeenCalledTimes(1)
    expect(deps.readConfig).toHaveBeenCalledTimes(2)
    expect(deps.writeConfig.mock.calls[1][2].client.serial).toBe('GEN-1')
  })

  it('a retry after a refused creation asks the platform again; a success has nothing to retry', async () => {
    const replies = [{ success: false, messages: ['配额已满'] }, { success: true, datas: { uuid: 'GEN-2' } }]
    const { deps, flow } = flowWith({ createDevice: vi.fn(async () => replies.shift()) })
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    await flow.retry()
    expect(flow.state).toMatchObject({ step: 4, succeeded: true, serial: 'GEN-2' })
    await flow.retry()
    expect(deps.createDevice).toHaveBeenCalledTimes(2)
    expect(deps.writeConfig).toHaveBeenCalledTimes(1)
  })

  it('closing during step 3 aborts the calls under way and ignores what they answer', async () => {
    const read = deferred()
    const { deps, flow } = flowWith({ readConfig: vi.fn(() => read.promise) })
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    const done = flow.next()
    await vi.waitFor(() => expect(deps.readConfig).toHaveBeenCalled())
    const { signal } = deps.readConfig.mock.calls[0][2]
    expect(deps.createDevice.mock.calls[0][1].signal.aborted).toBe(false)
    flow.abandon()
    expect(signal.aborted).toBe(true)
    read.reject(new CallError('', { aborted: true }))
    await done
    expect(flow.state.step).toBe(3) // left for the reset that follows the close
    expect(deps.toast.error).not.toHaveBeenCalled()
    expect(deps.writeConfig).not.toHaveBeenCalled()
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

describe('waiting for a linked device to come online', () => {
  afterEach(() => vi.useRealTimers())

  // The list as the platform answers a search for the serial: a longer serial that contains
  // it matches the search too, and must not count.
  const listed = (...records) => ({ success: true, data: { data: records, recordsTotal: records.length } })
  const NOT_YET = listed({ uuid: 'GEN-1-X', last_online_date: 5 }, { uuid: 'GEN-1' })

  async function linked(listDevices) {
    vi.useFakeTimers()
    const { deps, flow } = flowWith({ listDevices: vi.fn(listDevices) })
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    return { deps, flow, polls: deps.listDevices.mock.calls }
  }

  it('looks for the serial at once and every 3 s; online as soon as its record has been online', async () => {
    const answers = [NOT_YET, listed({ uuid: 'GEN-1', last_online_date: 0 }), listed({ uuid: 'GEN-1', last_online_date: 1765790000000 })]
    const { flow, polls } = await linked(async () => answers.shift())
    expect(flow.state).toMatchObject({ step: 4, succeeded: true, arrival: 'waiting' })
    expect(polls).toHaveLength(1)
    expect(polls[0][0]).toBe('GEN-1')
    await vi.advanceTimersByTimeAsync(CONFIRM_INTERVAL_MS - 1)
    expect(polls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(polls).toHaveLength(2)
    expect(flow.state.arrival).toBe('waiting') // last_online_date 0: never online
    await vi.advanceTimersByTimeAsync(CONFIRM_INTERVAL_MS)
    expect(flow.state.arrival).toBe('online')
    await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS)
    expect(polls).toHaveLength(3)
    expect(flow.state.arrival).toBe('online')
  })

  it('not online within 60 s: offline, and no more polls', async () => {
    const { flow, polls } = await linked(async () => NOT_YET)
    await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS - 1)
    expect(flow.state.arrival).toBe('waiting')
    expect(polls).toHaveLength(CONFIRM_LIMIT_MS / CONFIRM_INTERVAL_MS)
    await vi.advanceTimersByTimeAsync(1)
    expect(flow.state.arrival).toBe('offline')
    await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS)
    expect(polls).toHaveLength(CONFIRM_LIMIT_MS / CONFIRM_INTERVAL_MS)
  })

  it('failed and refused polls count as not yet; the wait goes on', async () => {
    const answers = [
      () => Promise.reject(new CallError('Corvane云平台无响应（15 秒）')),
      () => Promise.resolve({ success: false, message: '权限不足' }),
      () => Promise.resolve(undefined),
      () => Promise.resolve(listed({ uuid: 'GEN-1', last_online_date: 9 })),
    ]
    const { flow, deps, polls } = await linked(() => answers.shift()())
    await vi.advanceTimersByTimeAsync(2 * CONFIRM_INTERVAL_MS)
    expect(flow.state.arrival).toBe('waiting')
    await vi.advanceTimersByTimeAsync(CONFIRM_INTERVAL_MS)
    expect(polls).toHaveLength(4)
    expect(flow.state.arrival).toBe('online')
    expect(deps.toast.error).not.toHaveBeenCalled()
  })

  it('a poll that does not answer by the deadline is aborted, and the device is offline', async () => {
    const { flow, polls } = await linked(() => new Promise(() => {}))
    await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS)
    expect(polls).toHaveLength(1)
    expect(polls[0][1].signal.aborted).toBe(true)
    expect(flow.state.arrival).toBe('offline')
  })

  it.each([
    ['closing the dialog', (flow) => flow.abandon()],
    ['" 确定 "', (flow) => flow.reset()],
  ])('%s stops the polls and aborts the one under way', async (_, close) => {
    const answers = [async () => NOT_YET, () => new Promise(() => {})]
    const { flow, polls } = await linked(() => answers.shift()())
    await vi.advanceTimersByTimeAsync(CONFIRM_INTERVAL_MS)
    expect(polls).toHaveLength(2)
    close(flow)
    expect(polls[1][1].signal.aborted).toBe(true)
    await vi.advanceTimersByTimeAsync(2 * CONFIRM_LIMIT_MS)
    expect(polls).toHaveLength(2)
    expect(flow.state.arrival).not.toBe('offline')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a failed linking waits for nothing', async () => {
    const { deps, flow } = flowWith({ writeConfig: async () => ({ ok: false, reply: {}, reason: '' }) })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    Object.assign(flow.state, { name: 'Dev', step: 2 })
    flow.choose(CLIENT)
    await flow.next()
    expect(flow.state).toMatchObject({ step: 4, succeeded: false, arrival: '' })
    expect(deps.listDevices).not.toHaveBeenCalled()
  })
})

// A call the test answers later; `signal` is what the page handed it.
function pendingCalls(fn) {
  const calls = []
  fn.mockImplementation((...args) => {
    const call = { args, signal: args.at(-1)?.signal, ...deferred() }
    calls.push(call)
    return call.promise
  })
  return calls
}

const USER_INFO = { company: { token: 'team' }, deviceQuery: { company_id: 'c-1' } }
const LIST = (uuids, total = uuids.length) => ({
  success: true,
  data: { data: uuids.map((uuid) => ({ uuid, baseInfo: { name: uuid } })), recordsTotal: total },
})

function mountDevices({ userInfo } = {}) {
  const store = createZephalStore({ storage: memoryStorage(), client: fakeClient() })
  store.commit('CORVANE_LOGIN', { user_id: 'u', access_token: 'a', refresh_token: 'r' })
  if (userInfo) store.commit('CORVANE_UPDATE_USER_INFO', userInfo)
  const page = mount(LinkDevice, {
    attachTo: document.body,
    global: {
      plugins: [{ install: installElement }, store],
      components: { 'font-awesome-icon': FontAwesomeIcon },
      stubs: { transition: false },
    },
  })
  const busy = () => page.find('.devices').attributes('aria-busy')
  const shownUuids = () => page.findAll('.devices .el-table__body tr').map((tr) => tr.findAll('td')[2].text())
  return { page, store, busy, shownUuids }
}

describe('device page', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    for (const fn of Object.values(platform)) fn.mockReset()
    document.body.innerHTML = ''
  })

  it('asks for the list only once the company filter of this login is known', async () => {
    const lists = pendingCalls(platform.listDevices)
    const { store, busy, shownUuids } = mountDevices()
    await flushPromises()
    expect(lists).toHaveLength(0)
    expect(busy()).toBe('true') // waiting for the filter

    store.commit('CORVANE_UPDATE_USER_INFO', USER_INFO)
    await flushPromises()
    expect(lists).toHaveLength(1)
    expect(lists[0].args[0]).toBe(store) // the filter is read from the store at the call
    lists[0].resolve(LIST(['SN-1']))
    await flushPromises()
    expect(busy()).toBe('false')
    expect(shownUuids()).toEqual(['SN-1'])

    // A page created during a login lists at once, and a later user information with the
    // same login asks nothing more.
    const again = mountDevices({ userInfo: USER_INFO })
    await flushPromises()
    expect(lists).toHaveLength(2)
    again.store.commit('CORVANE_UPDATE_USER_INFO', USER_INFO)
    await flushPromises()
    expect(lists).toHaveLength(2)
  })

  it('a failed user information stops the wait with its reason; " 刷新 " asks for it again', async () => {
    const error = vi.spyOn(toast, 'error').mockImplementation(() => {})
    const { page, store, busy } = mountDevices()
    store.commit('CORVANE_USER_INFO_FAILED', 'Corvane云平台返回 HTTP 500')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('获取云平台设备列表失败', '未能获取用户信息：Corvane云平台返回 HTTP 500')
    expect(busy()).toBe('false')
    expect(platform.listDevices).not.toHaveBeenCalled()
    await page.find('.refresh').trigger('click')
    expect(platform.fetchUserInfo).toHaveBeenCalledWith(store)
  })

  it('a newer list supersedes the one under way: aborted, and its late answer dropped', async () => {
    const lists = pendingCalls(platform.listDevices)
    const { page, shownUuids, busy } = mountDevices({ userInfo: USER_INFO })
    await flushPromises()
    // The same request again while it is on its way sends nothing.
    await page.find('.refresh').trigger('click')
    expect(lists).toHaveLength(1)
    page.vm.changePage(2)
    expect(lists).toHaveLength(2)
    expect(lists[0].signal.aborted).toBe(true)
    lists[1].resolve(LIST(['NEW'], 11))
    lists[0].resolve(LIST(['OLD'], 11))
    await flushPromises()
    expect(shownUuids()).toEqual(['NEW'])
    expect(busy()).toBe('false')
  })

  it('a failed list says why and keeps the rows', async () => {
    const error = vi.spyOn(toast, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const answers = [
      () => Promise.resolve(LIST(['SN-1'])),
      () => Promise.reject(new CallError('Corvane云平台无响应（15 秒）')),
      () => Promise.resolve({ success: false, message: '权限不足' }),
    ]
    platform.listDevices.mockImplementation(() => answers.shift()())
    const { page, shownUuids } = mountDevices({ userInfo: USER_INFO })
    await flushPromises()
    for (const reason of ['Corvane云平台无响应（15 秒）', '权限不足']) {
      await page.find('.refresh').trigger('click')
      await flushPromises()
      expect(error).toHaveBeenLastCalledWith('获取云平台设备列表失败', reason)
    }
    expect(shownUuids()).toEqual(['SN-1'])
  })

  it('removal: one request while pending, its reason on failure, aborted when the dialog closes', async () => {
    const error = vi.spyOn(toast, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    platform.listDevices.mockResolvedValue(LIST(['SN-1']))
    const removals = pendingCalls(platform.removeDevice)
    const { page } = mountDevices({ userInfo: USER_INFO })
    await flushPromises()
    const confirm = () => document.querySelector('.removal-dialog .confirm')

    page.vm.askRemove({ uuid: 'SN-1' })
    await flushPromises()
    confirm().click()
    confirm().click()
    await flushPromises()
    expect(removals).toHaveLength(1)
    expect(confirm().classList.contains('is-loading')).toBe(true)
    removals[0].reject(new CallError('无法连接Corvane云平台'))
    await flushPromises()
    expect(error).toHaveBeenCalledWith('删除设备失败', '无法连接Corvane云平台')
    expect(page.vm.removalOpen).toBe(true)

    confirm().click()
    await flushPromises()
    const listsBefore = platform.listDevices.mock.calls.length
    document.querySelector('.removal-dialog .cancel').click()
    await flushPromises()
    expect(removals[1].signal.aborted).toBe(true)
    // The platform may have removed it before the abort: the list is asked for again.
    expect(platform.listDevices.mock.calls.length).toBe(listsBefore + 1)
  })
})
