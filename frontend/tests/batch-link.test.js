import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CallError } from '../src/api/failure.js'
import { createBatchLink } from '../src/composables/batch-link.js'

const CLIENTS = [
  { address: '10.0.0.1', platform: 'windows', mac: 'a4bb6d1c2e01', friendly_name: 'Front desk' },
  { address: '10.0.0.2', platform: 'wince', mac: '', friendly_name: '  ' },
  { address: '10.0.0.3', platform: 'linux', mac: 'a4bb6d1c2e03', friendly_name: 'Store' },
]

// Every call is logged in order; the creations answer serials SN-1, SN-2, … unless told otherwise.
function batchWith(overrides = {}) {
  const log = []
  let serials = 0
  const deps = {
    createDevice: vi.fn(async (dataText) => {
      log.push(`create ${JSON.parse(dataText).baseInfo.name}`)
      return { success: true, datas: { uuid: `SN-${++serials}` } }
    }),
    readConfig: vi.fn(async (address) => {
      log.push(`read ${address}`)
      return { message_queue: {}, client: {} }
    }),
    writeConfig: vi.fn(async (address) => {
      log.push(`write ${address}`)
      return { ok: true, reply: { success: true } }
    }),
    connection: () => ({ mqHost: 'mq', token: 'tok' }),
    onFinished: vi.fn(),
    ...overrides,
  }
  return { deps, log, batch: createBatchLink(deps) }
}

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const rows = (batch) => batch.state.items.map(({ address, state, reason }) => [address, state, reason])

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
afterEach(() => vi.restoreAllMocks())

describe('batch linking', () => {
  it('links the clients in turn, each named after its client, with an automatic serial', async () => {
    const { deps, log, batch } = batchWith()
    await batch.start(CLIENTS)
    expect(log).toEqual([
      'create Front desk', 'read 10.0.0.1', 'write 10.0.0.1',
      'create 10.0.0.2', 'read 10.0.0.2', 'write 10.0.0.2',
      'create Store', 'read 10.0.0.3', 'write 10.0.0.3',
    ])
    expect(batch.state.items.map(({ name, serial, created, state }) => [name, serial, created, state])).toEqual([
      ['Front desk', 'SN-1', true, 'succeeded'],
      ['10.0.0.2', 'SN-2', true, 'succeeded'],
      ['Store', 'SN-3', true, 'succeeded'],
    ])
    expect(JSON.parse(deps.createDevice.mock.calls[0][0])).toEqual({
      group: {}, template: '', uuid_type: 1, manufacturer: 'ostrima', baseInfo: { name: 'Front desk', mac: 'A4-BB-6D-1C-2E-01' },
    })
    expect(deps.writeConfig.mock.calls[0][2].client).toEqual({ serial: 'SN-1', friendly_name: 'Front desk' })
    expect(deps.writeConfig.mock.calls[1][2]).toMatchObject({ uuid: 'SN-2', token: 'tok', address: 'mq' })
    expect(batch.state.running).toBe(false)
    expect(deps.onFinished).toHaveBeenCalledExactlyOnceWith({ succeeded: 3, failed: 0 })
  })

  it('starts a client only when the one before has ended, showing each row as it goes', async () => {
    const write = deferred()
    const { deps, batch } = batchWith({ writeConfig: vi.fn(() => write.promise) })
    const done = batch.start(CLIENTS.slice(0, 2))
    expect(batch.state.running).toBe(true)
    expect(batch.state.items.map((item) => item.state)).toEqual(['creating', 'waiting'])
    await vi.waitFor(() => expect(deps.writeConfig).toHaveBeenCalledTimes(1))
    expect(batch.state.items.map((item) => item.state)).toEqual(['writing', 'waiting'])
    expect(deps.createDevice).toHaveBeenCalledTimes(1)
    write.resolve({ ok: true, reply: {} })
    await done
    expect(deps.createDevice).toHaveBeenCalledTimes(2)
    expect(batch.state.items.map((item) => item.state)).toEqual(['succeeded', 'succeeded'])
  })

  const timeout = new CallError('客户端无响应（10 秒）')
  it.each([
    ['refused with messages', { createDevice: { success: false, messages: ['设备序列号已存在', '配额已满'] } }, '设备序列号已存在，配额已满', false],
    ['refused without messages', { createDevice: { success: false } }, 'Corvane云平台拒绝创建设备', false],
    ['creation request failed', { createDevice: new CallError('Corvane云平台无响应（15 秒）') }, 'Corvane云平台无响应（15 秒）', false],
    ['read failed', { readConfig: timeout }, '获取Zephal配置失败：客户端无响应（10 秒）', true],
    ['write refused', { writeConfig: { ok: false, reply: {}, reason: '保存失败：磁盘只读' } }, '下发Zephal配置失败：保存失败：磁盘只读', true],
    ['write refused without a reason', { writeConfig: { ok: false, reply: {}, reason: '' } }, '下发Zephal配置失败', true],
    ['write failed', { writeConfig: timeout }, '下发Zephal配置失败：客户端无响应（10 秒）', true],
  ])('%s: that row fails saying why, the others go on', async (_, answer, reason, created) => {
    const { deps, batch } = batchWith()
    // The answer goes to the middle client only.
    const [call, value] = Object.entries(answer)[0]
    const normal = deps[call].getMockImplementation()
    deps[call].mockImplementation((...args) => {
      const isMiddle = call === 'createDevice' ? JSON.parse(args[0]).baseInfo.name === '10.0.0.2' : args[0] === '10.0.0.2'
      if (!isMiddle) return normal(...args)
      return value instanceof Error ? Promise.reject(value) : Promise.resolve(value)
    })
    await batch.start(CLIENTS)
    expect(rows(batch)).toEqual([
      ['10.0.0.1', 'succeeded', ''],
      ['10.0.0.2', 'failed', reason],
      ['10.0.0.3', 'succeeded', ''],
    ])
    expect(batch.state.items[1].created).toBe(created)
    expect(deps.onFinished).toHaveBeenCalledWith({ succeeded: 2, failed: 1 })
  })

  it('a retry repeats only the failed rows, writing to a created device without creating another', async () => {
    // At first the platform refuses the third client and the second client's write fails.
    let firstRound = true
    const { deps, log, batch } = batchWith()
    const create = deps.createDevice.getMockImplementation()
    const write = deps.writeConfig.getMockImplementation()
    deps.createDevice.mockImplementation(async (text) =>
      firstRound && JSON.parse(text).baseInfo.name === 'Store' ? { success: false, messages: [] } : create(text))
    deps.writeConfig.mockImplementation(async (address, ...rest) =>
      firstRound && address === '10.0.0.2' ? Promise.reject(new CallError('无法连接客户端 10.0.0.2:10102')) : write(address, ...rest))
    await batch.start(CLIENTS)
    expect(rows(batch).map((row) => row[1])).toEqual(['succeeded', 'failed', 'failed'])
    expect(deps.onFinished).toHaveBeenLastCalledWith({ succeeded: 1, failed: 2 })

    firstRound = false
    log.length = 0
    const again = batch.retryFailed()
    expect(rows(batch)).toEqual([
      ['10.0.0.1', 'succeeded', ''],
      ['10.0.0.2', 'writing', ''],
      ['10.0.0.3', 'waiting', ''],
    ])
    await again
    expect(log).toEqual(['read 10.0.0.2', 'write 10.0.0.2', 'create Store', 'read 10.0.0.3', 'write 10.0.0.3'])
    expect(batch.state.items.map((item) => item.serial)).toEqual(['SN-1', 'SN-2', 'SN-3'])
    expect(deps.writeConfig.mock.calls.at(-2)[2].uuid).toBe('SN-2') // the WinCE client's serial
    expect(deps.onFinished).toHaveBeenLastCalledWith({ succeeded: 3, failed: 0 })

    await batch.retryFailed() // nothing failed: nothing runs
    expect(deps.createDevice).toHaveBeenCalledTimes(4)
    expect(deps.onFinished).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['abandon', (batch) => batch.abandon(), 3],
    ['reset', (batch) => batch.reset(), 0],
  ])('%s aborts the call under way; nothing more starts and its late answer is ignored', async (_, stop, rowsLeft) => {
    const read = deferred()
    const { deps, batch } = batchWith({ readConfig: vi.fn(() => read.promise) })
    const done = batch.start(CLIENTS)
    await vi.waitFor(() => expect(deps.readConfig).toHaveBeenCalled())
    const { signal } = deps.readConfig.mock.calls[0][2]
    stop(batch)
    expect(signal.aborted).toBe(true)
    expect(batch.state.running).toBe(false)
    read.resolve({ message_queue: {}, client: {} })
    await done
    expect(deps.writeConfig).not.toHaveBeenCalled()
    expect(deps.createDevice).toHaveBeenCalledTimes(1)
    expect(deps.onFinished).not.toHaveBeenCalled()
    expect(batch.state.items).toHaveLength(rowsLeft)
    expect(batch.state.items.slice(1).map((item) => item.state)).toEqual(rowsLeft ? ['waiting', 'waiting'] : [])
  })
})
