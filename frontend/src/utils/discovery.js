import { isObject, textOf } from './values.js'

// What the local service says about its discovery: the interfaces it listens on, why it
// cannot listen, and through which interface and when each listed client was last heard.

export function discoveryState(data) {
  const list = (v) => (Array.isArray(v) ? v.filter(isObject) : [])
  return {
    interfaces: list(data?.interfaces).map((i) => ({ name: textOf(i.name), address: textOf(i.address) })),
    problem: textOf(data?.problem).trim(),
    clients: list(data?.clients).map((c) => ({
      address: textOf(c.address),
      interface: textOf(c.interface),
      last_seen: textOf(c.last_seen),
    })),
  }
}

// The status line: a warning when discovery cannot work, else the interfaces it listens
// on ('' when it names none yet).
export function discoveryLine(state) {
  if (!state) return { warning: false, text: '' }
  if (state.problem) return { warning: true, text: state.problem }
  if (state.interfaces.length === 0) return { warning: false, text: '' }
  const through = state.interfaces.map((i) => `${i.name}（${i.address}）`).join('、')
  return { warning: false, text: `正在通过 ${through}发现客户端` }
}
