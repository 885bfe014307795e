import { reactive } from 'vue'
import { isLinked } from '../utils/device-list.js'
import { checkDetails } from '../utils/linking.js'
import { createDeviceStep, writeClientStep } from './link-steps.js'

// After a successful write the platform's list is asked for the device every few seconds,
// for up to a minute: a client reports to the message queue within seconds once it has its
// settings, so a minute without a connection means it cannot.
export const CONFIRM_INTERVAL_MS = 3000
export const CONFIRM_LIMIT_MS = 60000

// The linking dialog as a small state machine: 1 device details, 2 choose client,
// 3 communicating, 4 result. Platform and client calls come in through `deps`, each taking
// `{ signal }` last and rejecting with a CallError when the request fails:
//   createDevice(dataText) -> reply object
//   readConfig(address, platform) -> record (rejects on any failure)
//   writeConfig(address, platform, record) -> { ok, reply, reason }
//   connection() -> { mqHost, token }
//   listDevices(searchText) -> reply body of the device page's list request (page 1, any status)
//   toast: { error(headline, reason) }

export function initialLinkState() {
  return {
    step: 1,
    existing: false,
    name: '',
    serialMode: 'auto',
    serial: '',
    address: '',
    platform: '',
    mac: '',
    succeeded: false,
    // The device was created on the platform by this dialog: a retry only writes to the
    // client, so that no second device is made.
    created: false,
    // What went wrong, for the failure view: { stage, reason, messages }. Stage "refused"
    // (the platform's messages), "create" (the creation request), "read" or "write".
    failure: null,
    // Whether the linked device has reported to the platform: '' before a successful write,
    // then "waiting", and at last "online" or "offline" (not within the wait).
    arrival: '',
  }
}

export function createLinkFlow(deps) {
  const state = reactive(initialLinkState())
  // Bumped when the dialog closes: a completion of requests sent before finds a newer round
  // and leaves the dialog alone; those still under way are aborted.
  let round = 0
  let controller = null
  let stopWatching = () => {}

  function finish(run, succeeded, failure = null) {
    if (!run.live()) return
    state.succeeded = succeeded
    state.failure = failure
    state.step = 4
    if (succeeded) watchArrival()
  }

  // Polls the list for the serial just written until the device has been online, or the wait
  // is over. A failed or refused poll only means "not yet". Polls never overlap: the next one
  // is timed from the answer of the last.
  function watchArrival() {
    const serial = state.serial
    const polling = new AbortController()
    let next = null
    const end = (arrival) => {
      if (polling.signal.aborted) return
      polling.abort()
      clearTimeout(next)
      clearTimeout(deadline)
      if (arrival) state.arrival = arrival
    }
    const deadline = setTimeout(() => end('offline'), CONFIRM_LIMIT_MS)
    const poll = async () => {
      let online = false
      try {
        const reply = await deps.listDevices(serial, { signal: polling.signal })
        const records = reply?.success === true && Array.isArray(reply.data?.data) ? reply.data.data : []
        online = records.some((record) => record?.uuid === serial && isLinked(record))
      } catch {
        // counted as not yet
      }
      if (polling.signal.aborted) return
      if (online) end('online')
      else next = setTimeout(poll, CONFIRM_INTERVAL_MS)
    }
    stopWatching = () => end(null)
    state.arrival = 'waiting'
    poll()
  }

  function fail(run, failure, headline, reason = failure.reason) {
    if (!run.live()) return
    deps.toast.error(headline, reason)
    finish(run, false, failure)
  }

  const CONSOLE = { read: 'client configuration:', write: 'configuration not sent:' }

  async function writeBack(run) {
    const { address, platform, serial, name } = state
    const outcome = await writeClientStep(deps, { address, platform, serial, name }, run)
    if (!run.live()) return
    if (outcome.ok) return finish(run, true)
    const headline = outcome.stage === 'read' ? '获取Zephal配置失败' : '下发Zephal配置失败'
    if ('err' in outcome) console.error(CONSOLE[outcome.stage], outcome.err)
    else console.error('configuration refused:', outcome.reply)
    fail(run, { stage: outcome.stage, reason: outcome.reason }, headline)
  }

  async function create(run) {
    const outcome = await createDeviceStep(deps, state, run)
    if (!run.live()) return
    if (outcome.ok) {
      state.serial = outcome.serial
      state.created = true
      return writeBack(run)
    }
    if (outcome.stage === 'create') {
      console.error('device creation:', outcome.err)
      return fail(run, { stage: 'create', reason: outcome.reason }, '请求Corvane云平台失败')
    }
    const { messages } = outcome
    // The messages are already in the headline; the view lists them one by one.
    fail(run, { stage: 'refused', reason: '', messages }, `创建设备失败！${messages.join(', ')}`)
  }

  // Step 3 until the calls have answered: a device that exists (continued, or created by an
  // earlier attempt) only gets its client written.
  function communicate() {
    state.step = 3
    state.failure = null
    const r = round
    controller = new AbortController()
    const run = { signal: controller.signal, live: () => r === round }
    return state.existing || state.created ? writeBack(run) : create(run)
  }

  // The requests under way are cancelled and whatever they still answer is ignored; the wait
  // for the device to come online ends.
  function abandon() {
    round += 1
    controller?.abort()
    controller = null
    stopWatching()
  }

  return {
    state,
    // " 创建 " of step 1. Returns whether the dialog moved on.
    confirmDetails() {
      const problem = checkDetails(state)
      if (problem) {
        deps.toast.error(problem)
        return false
      }
      state.step = 2
      return true
    },
    // The client's identity is copied, so later discovery updates do not disturb the linking.
    choose(client) {
      state.address = client.address ?? ''
      state.platform = client.platform ?? ''
      state.mac = client.mac ?? ''
    },
    // " 下一步 " of step 2; resolves when the round has ended (or was abandoned).
    next() {
      if (!state.address) {
        deps.toast.error('请先选择本地发现的设备')
        return Promise.resolve()
      }
      return communicate()
    },
    // " 重试 " of the failure view: the step that failed, once more.
    retry() {
      if (state.step !== 4 || state.succeeded) return Promise.resolve()
      return communicate()
    },
    // " 继续接入 " of a device that was never online: no creation, straight to the client.
    continueExisting(record) {
      state.existing = true
      state.name = record?.baseInfo?.name ?? ''
      state.serial = record?.uuid ?? ''
      state.step = 2
    },
    abandon,
    reset() {
      abandon()
      Object.assign(state, initialLinkState())
    },
  }
}
