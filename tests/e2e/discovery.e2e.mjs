import assert from 'node:assert/strict'
import { getters, openPage, switchPage, waitUntil } from './helpers.mjs'

// Counts the page's running five-second timers.
function trackIntervals() {
  const running = new Set()
  const set = window.setInterval
  const clear = window.clearInterval
  window.setInterval = (fn, ms, ...rest) => {
    const id = set(fn, ms, ...rest)
    if (ms === 5000) running.add(id)
    return id
  }
  window.clearInterval = (id) => {
    running.delete(id)
    return clear(id)
  }
  window.__pollTimers = () => running.size
}

async function discovered(page, predicate, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const list = (await getters(page)).zephal_discovered
    if (predicate(list)) return list
    if (Date.now() > end) throw new Error(`discovery list stayed ${JSON.stringify(list)}`)
    await page.waitForTimeout(200)
  }
}

export default [
  {
    name: 'discovery: the list fills from zephal-sim, newest first; a null reply empties it',
    async run({ bench }) {
      const page = await openPage(bench)
      const list = await discovered(page, (l) => l.length === 2)
      assert.deepEqual(
        list.map((c) => [c.address, c.platform, c.friendly_name]),
        [
          ['127.0.0.6', 'wince', 'zephal-sim'],
          ['127.0.0.5', 'windows', '车间1号机'],
        ],
      )
      assert.equal(list[0].mac, 'a4bb6d1c2e3f')

      // success false, then no reply: the list stays as it is.
      const reply = { body: '{"success":false,"message":"x","data":null}', abort: false }
      await page.route('**/discovery_list', (route) =>
        reply.abort ? route.abort('connectionrefused') : route.fulfill({ contentType: 'application/json', body: reply.body }),
      )
      await switchPage(page, '客户端设置')
      reply.abort = true
      const failed = page.waitForEvent('requestfailed', (r) => r.url().endsWith('/discovery_list'))
      await switchPage(page, '接入设备')
      await failed
      assert.equal((await getters(page)).zephal_discovered.length, 2)

      // The service's answer when nobody is known.
      reply.abort = false
      reply.body = '{"success":true,"data":{"zephals":null}}'
      await switchPage(page, '接入指引')
      await discovered(page, (l) => l.length === 0, 3000)
    },
  },
  {
    name: 'discovery: three page switches within five seconds, three fetches, one timer',
    async run({ bench }) {
      const page = await openPage(bench, { init: trackIntervals })
      const fetches = []
      page.on('request', (r) => {
        if (r.url().endsWith('/discovery_list')) fetches.push(Date.now())
      })
      const t0 = Date.now()
      let last
      for (const label of ['接入设备', '客户端设置', '接入指引']) {
        last = Date.now()
        await switchPage(page, label)
      }
      assert.ok(Date.now() - t0 < 5000)
      await waitUntil(() => fetches.length >= 3, 'one fetch per switch')
      assert.equal(fetches.length, 3, 'one fetch per switch')
      assert.equal(await page.evaluate(() => window.__pollTimers()), 1)
      // One tick five seconds after the last switch, from the one timer left.
      await waitUntil(() => fetches.length >= 4, 'the timer\'s fetch', 10000)
      assert.ok(fetches[3] - last >= 5000, `tick ${fetches[3] - last} ms after the last switch`)
      assert.equal(fetches.length, 4)
      assert.equal(await page.evaluate(() => window.__pollTimers()), 1)
    },
  },
]
