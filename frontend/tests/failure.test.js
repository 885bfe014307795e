import { describe, expect, it } from 'vitest'
import { AxiosError, CanceledError } from 'axios'
import { PLATFORM, SERVICE, clientTarget, isAborted, reasonOf, refusal, requestFailure, send } from '../src/api/failure.js'
import { latestCall } from '../src/composables/latest-call.js'

const client = clientTarget('10.0.0.5', 10102)
const timeout = new AxiosError('timeout of 10000ms exceeded', 'ECONNABORTED')
const network = new AxiosError('Network Error', 'ERR_NETWORK')
const status = (s) => new AxiosError('bad status', 'ERR_BAD_RESPONSE', null, null, { status: s })

describe('failure reasons', () => {
  it.each([
    [timeout, client, '客户端无响应（10 秒）'],
    [network, client, '无法连接客户端 10.0.0.5:10102'],
    [status(500), client, '客户端返回 HTTP 500'],
    [timeout, PLATFORM, 'Corvane云平台无响应（15 秒）'],
    [network, PLATFORM, '无法连接Corvane云平台'],
    [status(502), PLATFORM, 'Corvane云平台返回 HTTP 502'],
    [timeout, SERVICE, '本地服务无响应（20 秒）'],
  ])('%s for %j', (err, target, reason) => {
    const failure = requestFailure(err, target)
    expect([failure.reason, failure.aborted, reasonOf(failure)]).toEqual([reason, false, reason])
  })

  it('a cancelled call is aborted and has nothing to say', () => {
    const failure = requestFailure(new CanceledError(), client)
    expect([failure.aborted, failure.reason, isAborted(failure)]).toEqual([true, '', true])
  })

  it.each([
    [{ success: false, message: '连接主机失败：connection refused' }, '连接主机失败：connection refused'],
    [{ success: false, message: '  ' }, ''],
    [{ success: false }, ''],
    ['<html>', '客户端的回复无法识别'],
  ])('refusal %j says %j', (reply, reason) => {
    expect(refusal(reply, client).reason).toBe(reason)
  })

  it('send passes the target limit and turns failures into reasons', async () => {
    let options
    await send(SERVICE, async (o) => (options = o))
    expect(options).toEqual({ timeout: 20000 })
    await expect(send(client, async () => Promise.reject(network))).rejects.toMatchObject({ reason: '无法连接客户端 10.0.0.5:10102' })
  })
})

describe('latest call', () => {
  it('a newer call aborts the older one, which no longer counts; ending the older changes nothing', () => {
    const calls = latestCall()
    const first = calls.begin('a')
    const second = calls.begin('b')
    expect([first.signal.aborted, first.isCurrent(), second.isCurrent(), calls.pending.value]).toEqual([true, false, true, 'b'])
    first.end()
    expect(calls.pending.value).toBe('b')
    second.end()
    expect(calls.pending.value).toBe(false)
  })

  it('cancel aborts the pending call', () => {
    const calls = latestCall()
    const call = calls.begin()
    calls.cancel()
    expect([call.signal.aborted, call.isCurrent(), calls.pending.value]).toEqual([true, false, false])
  })
})
