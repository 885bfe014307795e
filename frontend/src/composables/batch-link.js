import { reactive } from 'vue'
import { createDeviceStep, writeClientStep } from './link-steps.js'

// Linking many clients at once: for each, in turn, a device named after the client with an
// automatic serial is created, then the client gets the linking settings, exactly as the
// single dialog does it. Clients go one after the other so that the platform and the local
// bridge see no burst, and a failure stays on its own row. No toasts: a row says what went
// wrong. `deps` are the single flow's createDevice, readConfig, writeConfig and connection,
// and onFinished({ succeeded, failed }), told the counts over all rows when a run ends
// without being abandoned.

const FAILED_READ = '获取Zephal配置失败'
const FAILED_WRITE = '下发Zephal配置失败'

// The row of one discovery record. A client without a friendly name is named by its address.
export function batchItem(client) {
  const address = String(client?.address ?? '')
  return {
    address,
    platform: client?.platform ?? '',
    mac: client?.mac ?? '',
    name: String(client?.friendly_name ?? '').trim() || address,
    serial: '',
    // The device exists on the platform: a retry only writes the client again.
    created: false,
    // waiting | creating | writing | succeeded | failed
    state: 'waiting',
    reason: '',
  }
}

const prefixed = (headline, reason) => (reason ? `${headline}：${reason}` : headline)

// The row's words for a failed step.
function failureReason(outcome) {
  switch (outcome.stage) {
    case 'refused':
      return outcome.messages.length ? outcome.messages.join('，') : 'Corvane云平台拒绝创建设备'
    case 'create':
      return outcome.reason || '请求Corvane云平台失败'
    case 'read':
      return prefixed(FAILED_READ, outcome.reason)
    default:
      return prefixed(FAILED_WRITE, outcome.reason)
  }
}

export function createBatchLink(deps) {
  const state = reactive({ items: [], running: false })
  // Bumped by abandon: a run that finds a newer round stops, and its late answers change nothing.
  let round = 0
  let controller = null

  // One row's steps; resolves to how the row ends ({ state, reason }), which the caller
  // shows together with the next row's start, so that the table redraws once for both.
  async function linkOne(item, run) {
    if (!item.created) {
      item.state = 'creating'
      const details = { name: item.name, serialMode: 'auto', serial: '', mac: item.mac }
      const created = await createDeviceStep(deps, details, run)
      if (!run.live()) return null
      if (!created.ok) return failed(item, created)
      item.serial = created.serial
      item.created = true
    }
    item.state = 'writing'
    const written = await writeClientStep(deps, item, run)
    if (!run.live()) return null
    return written.ok ? { state: 'succeeded', reason: '' } : failed(item, written)
  }

  function failed(item, outcome) {
    if ('err' in outcome) console.error(`batch linking ${item.address}:`, outcome.err)
    return { state: 'failed', reason: failureReason(outcome) }
  }

  // The given rows, in turn. Resolves when they are done or the run was abandoned.
  async function run(items) {
    abandon()
    const r = round
    controller = new AbortController()
    const current = { signal: controller.signal, live: () => r === round }
    for (const item of items) {
      item.state = 'waiting'
      item.reason = ''
    }
    state.running = true
    for (const item of items) {
      const end = await linkOne(item, current)
      if (!current.live()) return
      Object.assign(item, end)
    }
    state.running = false
    controller = null
    const succeeded = state.items.filter((item) => item.state === 'succeeded').length
    deps.onFinished?.({ succeeded, failed: state.items.length - succeeded })
  }

  // The call under way is cancelled; nothing more starts. Rows keep what they show.
  function abandon() {
    round += 1
    controller?.abort()
    controller = null
    state.running = false
  }

  return {
    state,
    start(clients) {
      abandon()
      state.items = (clients ?? []).map(batchItem)
      // The reactive rows, so that each change shows at once.
      return run(state.items.slice())
    },
    retryFailed() {
      const failedItems = state.items.filter((item) => item.state === 'failed')
      if (state.running || !failedItems.length) return Promise.resolve()
      return run(failedItems)
    },
    abandon,
    reset() {
      abandon()
      state.items = []
    },
  }
}
