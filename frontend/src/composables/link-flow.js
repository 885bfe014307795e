import { reactive } from 'vue'
import { checkDetails, deviceDescription, linkedRecord } from '../utils/linking.js'

// The linking dialog as a small state machine: 1 device details, 2 choose client,
// 3 communicating, 4 result. Platform and client calls come in through `deps`:
//   createDevice(dataText) -> reply object (rejects when the request fails)
//   readConfig(address, platform) -> record (rejects on any failure)
//   writeConfig(address, platform, record) -> { ok, reply } (rejects when the request fails)
//   connection() -> { mqHost, token }
//   toast: { error(text) }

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
  }
}

export function createLinkFlow(deps) {
  const state = reactive(initialLinkState())
  // Bumped by every reset: a completion of requests sent before it finds a newer round and
  // leaves the dialog alone.
  let round = 0

  const finish = (r, succeeded) => {
    if (r !== round) return
    state.succeeded = succeeded
    state.step = 4
  }

  async function writeBack(r) {
    const { address, platform } = state
    const { mqHost, token } = deps.connection()
    let record
    try {
      record = await deps.readConfig(address, platform)
    } catch (err) {
      if (r !== round) return
      console.error('client configuration:', err)
      deps.toast.error('获取Zephal配置失败')
      return finish(r, false)
    }
    if (r !== round) return
    const changed = linkedRecord(record, platform, { mqHost, token, serial: state.serial, name: state.name })
    try {
      const { ok, reply } = await deps.writeConfig(address, platform, changed)
      if (r !== round) return
      if (ok) return finish(r, true)
      console.error('configuration refused:', reply)
    } catch (err) {
      if (r !== round) return
      console.error('configuration not sent:', err)
    }
    deps.toast.error('下发Zephal配置失败')
    finish(r, false)
  }

  async function create(r) {
    let reply
    try {
      reply = await deps.createDevice(deviceDescription(state))
    } catch (err) {
      if (r !== round) return
      console.error('device creation:', err)
      deps.toast.error('请求Corvane云平台失败')
      return finish(r, false)
    }
    if (r !== round) return
    if (reply?.success === true) {
      state.serial = String(reply.datas?.uuid ?? '')
      return writeBack(r)
    }
    const messages = Array.isArray(reply?.messages) ? reply.messages : []
    deps.toast.error(`创建设备失败！${messages.join(', ')}`)
    finish(r, false)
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
    // " 下一步 " of step 2; resolves when the round has ended (or was reset).
    next() {
      if (!state.address) {
        deps.toast.error('请先选择本地发现的设备')
        return Promise.resolve()
      }
      state.step = 3
      return state.existing ? writeBack(round) : create(round)
    },
    // " 继续接入 " of a device that was never online: no creation, straight to the client.
    continueExisting(record) {
      state.existing = true
      state.name = record?.baseInfo?.name ?? ''
      state.serial = record?.uuid ?? ''
      state.step = 2
    },
    reset() {
      round += 1
      Object.assign(state, initialLinkState())
    },
  }
}
