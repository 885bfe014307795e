import { isObject } from '../utils/values.js'

// Every call the page makes has an end, and every failure a reason the user can read.

// How long the page waits for each kind of peer. The local service's bridge routes end
// within their own bounds (connect 3 s, 10 s a reply); their limit is only the backstop.
export const LIMITS = Object.freeze({ client: 10000, platform: 15000, service: 20000 })

// Where a call goes: a client's own port, the Corvane platform, or the assistant's local
// service (which reaches WinCE clients through its bridge).
export const clientTarget = (address, port) => ({ kind: 'client', address, port })
export const PLATFORM = Object.freeze({ kind: 'platform' })
export const SERVICE = Object.freeze({ kind: 'service' })

// The most of a client's reply the page reads: configuration records are a few KB, and a
// peer on the LAN that streams without end must not fill the page's memory. The body is read
// as a stream and dropped, connection and all, once it passes this.
export const CLIENT_REPLY_LIMIT = 1024 * 1024

// What each kind of call hands to the HTTP client besides its time limit. Only the fetch
// adapter counts the bytes as they arrive (the XMLHttpRequest one holds the whole body first).
const REQUEST_OPTIONS = {
  client: { adapter: 'fetch', maxContentLength: CLIENT_REPLY_LIMIT },
  platform: {},
  service: {},
}

const seconds = (kind) => `${LIMITS[kind] / 1000} 秒`

const WORDS = {
  client: {
    timeout: () => `客户端无响应（${seconds('client')}）`,
    unreachable: (t) => `无法连接客户端 ${t.address}:${t.port}`,
    status: (s) => `客户端返回 HTTP ${s}`,
    unreadable: '客户端的回复无法识别',
    tooLarge: (t) => `客户端 ${t.address}:${t.port}：回复过大`,
  },
  platform: {
    timeout: () => `Corvane云平台无响应（${seconds('platform')}）`,
    unreachable: () => '无法连接Corvane云平台',
    status: (s) => `Corvane云平台返回 HTTP ${s}`,
    unreadable: 'Corvane云平台的回复无法识别',
  },
  service: {
    timeout: () => `本地服务无响应（${seconds('service')}）`,
    unreachable: () => '无法连接设备接入助手的本地服务',
    status: (s) => `本地服务返回 HTTP ${s}`,
    unreadable: '本地服务的回复无法识别',
  },
}

// A failed call: `reason` is the user's text ('' when nothing useful is known), `aborted`
// marks a call the page itself cancelled (its end is never shown), `reply` the refusing
// answer when there was one (for the console).
export class CallError extends Error {
  constructor(reason, { aborted = false, reply, error } = {}) {
    super(reason || (aborted ? 'aborted' : 'call failed'))
    this.name = 'CallError'
    this.reason = reason
    this.aborted = aborted
    this.reply = reply
    this.error = error
  }
}

export const isAborted = (err) => err?.aborted === true || err?.code === 'ERR_CANCELED' || err?.name === 'CanceledError'

// The reason text of any failure (a CallError, or anything else: then none).
export const reasonOf = (err) => (err instanceof CallError ? err.reason : '')

// The HTTP client's refusal of a reply past maxContentLength: it comes without a response.
const isTooLarge = (err) =>
  err?.code === 'ERR_BAD_RESPONSE' && !err.response && /maxContentLength/.test(err.message ?? '')

// The HTTP client's failure in the target's words. A browser cannot tell a refused
// connection from other network failures, so those name the address that was tried.
export function requestFailure(err, target) {
  if (err instanceof CallError) return err
  if (isAborted(err)) return new CallError('', { aborted: true, error: err })
  const words = WORDS[target.kind]
  let reason
  if (err?.code === 'ECONNABORTED' || err?.code === 'ETIMEDOUT') reason = words.timeout()
  else if (isTooLarge(err) && words.tooLarge) reason = words.tooLarge(target)
  else if (err?.response) reason = words.status(err.response.status)
  else reason = words.unreachable(target)
  return new CallError(reason, { error: err })
}

// An answer whose `success` is not true: the peer's own `message` when it gave one (the
// local service's "连接主机失败：…", a client's "保存失败：磁盘只读").
export function refusal(reply, target) {
  if (!isObject(reply)) return new CallError(WORDS[target.kind].unreadable, { reply })
  const message = typeof reply.message === 'string' ? reply.message.trim() : ''
  return new CallError(message, { reply })
}

// Runs one request with the target's time limit (and, for a client, the bound on its reply),
// handed to `request` as axios options; failures come back as CallError.
export async function send(target, request) {
  try {
    return await request({ timeout: LIMITS[target.kind], ...REQUEST_OPTIONS[target.kind] })
  } catch (err) {
    throw requestFailure(err, target)
  }
}
