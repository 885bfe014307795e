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

// A reply of /discovery_list as the service writes it, listing `count` clients.
function fullList(count) {
  const zephals = Array.from({ length: count }, (_, i) => {
    const address = `127.1.${i >> 8}.${i & 255}`
    const mac = `025a7f01${(i >> 8).toString(16).padStart(2, '0')}${(i & 255).toString(16).padStart(2, '0')}`
    return { role: 'zephal', friendly_name: `line-${i}`, uuid: `ZS${mac.toUpperCase()}`, version: 'v3.0.1', build_date: '2023-01-05', runtime: 'go1.19.4', address, platform: 'linux', arch: 'amd64', mac, started_on: '2023-01-05T10:00:00+08:00' }
  })
  return { zephals, body: JSON.stringify({ success: true, data: { zephals } }) }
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
    // The service lists at most 10,000 clients. Whatever the page makes of a poll's replies
    // (the same list, a discovery status new every time) must leave its main thread free;
    // copying and tracking every record took ~250 ms of it a poll, in tasks of 150–300 ms.
    // The main thread's processor time is the measure that holds on a machine busy with
    // other suites; the tasks' own lengths stretch there with the wait for a core, so they
    // are only checked for a freeze.
    name: 'discovery: 10,000 listed clients are shown and polled with under 100 ms of main-thread time a poll, no task over 500 ms',
    async run({ bench }) {
      const { zephals, body } = fullList(10000)
      const page = await openPage(bench, {
        init: () => {
          window.__long = []
          new PerformanceObserver((list) => {
            for (const e of list.getEntries()) window.__long.push({ start: e.startTime, duration: e.duration })
          }).observe({ type: 'longtask', buffered: true })
        },
      })
      let polls = 0
      await page.route('**/discovery_list', (route) => {
        polls += 1
        return route.fulfill({ contentType: 'application/json', body })
      })
      await page.route('**/discovery_status', (route) => {
        const now = new Date().toISOString()
        const clients = zephals.map((c) => ({ address: c.address, interface: 'lo', last_seen: now }))
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { interfaces: [{ name: 'lo', address: '127.0.0.1' }], problem: '', clients } }) })
      })
      await switchPage(page, '客户端设置')
      await page.locator('.clients .el-table__row', { hasText: '127.1.0.0' }).waitFor({ timeout: 15000 })
      assert.equal(await page.locator('.pager .el-pager li.number').last().innerText(), '2000')

      const cdp = await page.context().newCDPSession(page)
      await cdp.send('Performance.enable')
      const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value
      const cpu0 = await threadTime()
      const from = await page.evaluate(() => performance.now())
      const seen = polls
      await waitUntil(() => polls >= seen + 2, 'two more polls', 15000)
      await page.waitForTimeout(1000) // the second one's reply handled
      const perPoll = ((await threadTime()) - cpu0) * 1000 / 2
      const tasks = await page.evaluate((from) => window.__long.filter((t) => t.start >= from).map((t) => Math.round(t.duration)), from)
      const figures = `${perPoll.toFixed(0)} ms of main-thread time a poll; tasks over 50 ms: ${tasks.join(', ') || 'none'}`
      assert.ok(perPoll < 100, figures)
      assert.ok(tasks.every((d) => d <= 500), figures)
      assert.equal(await page.locator('.clients .el-table__row').count(), 5)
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
