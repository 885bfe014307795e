import { afterEach, describe, expect, it, vi } from 'vitest'
import { readConfig, writeConfig } from '../src/api/clients.js'
import { CLIENT_REPLY_LIMIT } from '../src/api/failure.js'

// A client's reply through the page's real HTTP client, the network replaced by a fetch that
// streams the body in chunks and notes how much of it was taken and whether it was dropped.
function streamingClient({ chunk = 64 * 1024, total = Infinity, head = '', declared } = {}) {
  const seen = { pulled: 0, cancelled: false, urls: [], headers: [] }
  const bytes = new Uint8Array(chunk).fill(0x20)
  const fetch = vi.fn(async (request) => {
    seen.urls.push(request.url ?? String(request))
    seen.headers.push([...(request.headers ?? new Headers()).keys()])
    let sent = 0
    const body = new ReadableStream({
      pull(controller) {
        if (sent === 0 && head) {
          const first = new TextEncoder().encode(head)
          sent += first.length
          seen.pulled += first.length
          controller.enqueue(first)
          return
        }
        if (sent >= total) return controller.close()
        const part = bytes.subarray(0, Math.min(chunk, total - sent))
        sent += part.length
        seen.pulled += part.length
        controller.enqueue(part)
      },
      cancel() {
        seen.cancelled = true
      },
    })
    const headers = { 'Content-Type': 'application/json' }
    if (declared !== undefined) headers['Content-Length'] = String(declared)
    return new Response(body, { status: 200, headers })
  })
  vi.stubGlobal('fetch', fetch)
  return seen
}

const record = { client: { friendly_name: 'Front desk' }, message_queue: { token: 't' } }
const reply = JSON.stringify({ success: true, data: JSON.stringify(record) })

afterEach(() => vi.unstubAllGlobals())

describe('a client reply is read up to its limit', () => {
  it.each([
    ['read', () => readConfig('127.0.0.9', 'windows')],
    ['write', () => writeConfig('127.0.0.9', 'linux', record)],
  ])('an endless %s reply is dropped just past 1 MiB and named', async (_, call) => {
    const seen = streamingClient({ head: '{"success":true,"data":"' })
    await expect(call()).rejects.toMatchObject({ reason: '客户端 127.0.0.9:10102：回复过大' })
    expect(seen.cancelled).toBe(true)
    expect(seen.pulled).toBeGreaterThan(CLIENT_REPLY_LIMIT)
    // the stream reads a chunk or two ahead of the count
    expect(seen.pulled).toBeLessThan(CLIENT_REPLY_LIMIT + 4 * 64 * 1024)
    expect(seen.urls[0]).toMatch(/^http:\/\/127\.0\.0\.9:10102\/(get|update)_config$/)
    // nothing a browser would have to ask the client about first (a preflight)
    for (const name of seen.headers[0]) expect(['accept', 'content-type']).toContain(name)
  })

  it('a reply that says it is too large is not read at all', async () => {
    const seen = streamingClient({ declared: CLIENT_REPLY_LIMIT + 1, total: CLIENT_REPLY_LIMIT + 1 })
    await expect(readConfig('127.0.0.9', 'windows')).rejects.toMatchObject({ reason: '客户端 127.0.0.9:10102：回复过大' })
    expect(seen.pulled).toBeLessThanOrEqual(64 * 1024)
  })

  it.each([
    ['a usual reply', 0],
    ['a reply of exactly 1 MiB', CLIENT_REPLY_LIMIT - reply.length],
  ])('%s is taken whole', async (_, padding) => {
    // white space after the JSON text is still JSON
    const text = reply + ' '.repeat(padding)
    expect(text.length).toBeLessThanOrEqual(CLIENT_REPLY_LIMIT)
    streamingClient({ head: text, total: text.length, chunk: 1 })
    await expect(readConfig('127.0.0.9', 'windows')).resolves.toMatchObject(record)
  })

})
