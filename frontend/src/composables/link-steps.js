import { reasonOf } from '../api/failure.js'
import { deviceDescription, linkedRecord } from '../utils/linking.js'

// The two halves of linking one client, shared by the single dialog and the batch: creating
// the device on the platform, and writing the linking settings into the client. Each answers
// with an outcome instead of throwing; `err` is kept for the console. The caller checks that
// its run is still wanted before it uses an outcome.

// -> { ok: true, serial } | { ok: false, stage: 'refused', messages }
//  | { ok: false, stage: 'create', reason, err }
export async function createDeviceStep(deps, details, { signal }) {
  let reply
  try {
    reply = await deps.createDevice(deviceDescription(details), { signal })
  } catch (err) {
    return { ok: false, stage: 'create', reason: reasonOf(err), err }
  }
  if (reply?.success === true) return { ok: true, serial: String(reply.datas?.uuid ?? '') }
  const messages = Array.isArray(reply?.messages) ? reply.messages.map(String) : []
  return { ok: false, stage: 'refused', messages }
}

// `live()` is asked between the read and the write, so that an abandoned run sends nothing.
// -> { ok: true } | { ok: false, stage: 'read' | 'write', reason, err?, reply? }
//  | { ok: false, stage: 'abandoned' }
export async function writeClientStep(deps, { address, platform, serial, name }, { signal, live = () => true }) {
  const { mqHost, token } = deps.connection()
  let record
  try {
    record = await deps.readConfig(address, platform, { signal })
  } catch (err) {
    return { ok: false, stage: 'read', reason: reasonOf(err), err }
  }
  if (!live()) return { ok: false, stage: 'abandoned' }
  const changed = linkedRecord(record, platform, { mqHost, token, serial, name })
  let outcome
  try {
    outcome = await deps.writeConfig(address, platform, changed, { signal })
  } catch (err) {
    return { ok: false, stage: 'write', reason: reasonOf(err), err }
  }
  if (outcome.ok) return { ok: true }
  return { ok: false, stage: 'write', reason: outcome.reason || '', reply: outcome.reply }
}
