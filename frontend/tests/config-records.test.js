import { describe, expect, it } from 'vitest'
import {
  emptyDesktopRecord,
  emptyWinCERecord,
  readDesktopRecord,
  recordPayload,
  withMember,
} from '../src/utils/config-records.js'

describe('configuration records', () => {
  it('empty records are fresh copies in the page order', () => {
    const a = emptyDesktopRecord()
    a.vnc.port = 5900
    expect(emptyDesktopRecord().vnc.port).toBe(0)
    expect(Object.keys(emptyDesktopRecord())).toEqual(['client', 'message_queue', 'vnc', 'development', 'canbus'])
    expect(Object.keys(emptyWinCERecord())[0]).toBe('uuid')
    expect(emptyWinCERecord().managed_nic0).toBe(0)
  })

  it('reads a desktop answer given as JSON text or as an object, members kept as sent', () => {
    const record = { client: { serial: 'S1' }, vnc: { port: 5900 }, extra: { nested: [1, { a: 2 }] } }
    expect(readDesktopRecord(JSON.stringify(record))).toEqual(record)
    expect(readDesktopRecord(record)).toBe(record)
    expect(JSON.parse(recordPayload(readDesktopRecord(JSON.stringify(record))))).toEqual(record)
  })

  it.each([
    ['broken JSON text', '{"client":'],
    ['JSON text of an array', '[]'],
    ['JSON text of a number', '5'],
    ['JSON null text', 'null'],
    ['null', null],
    ['undefined', undefined],
    ['a number', 5],
    ['an array', [{}]],
  ])('refuses %s', (_, data) => {
    expect(() => readDesktopRecord(data)).toThrow(Error)
  })
})

describe('editing a record member', () => {
  const record = () => ({ client: { serial: 'S1', id: 7 }, vnc: 'off', uuid: 'U1', extra: [1] })
  it.each([
    ['a flat member in its place', ['uuid'], 'U2', '{"client":{"serial":"S1","id":7},"vnc":"off","uuid":"U2","extra":[1]}'],
    ['a new flat member last', ['token'], 't', '{"client":{"serial":"S1","id":7},"vnc":"off","uuid":"U1","extra":[1],"token":"t"}'],
    ['a section member in its place', ['client', 'serial'], 'S2', '{"client":{"serial":"S2","id":7},"vnc":"off","uuid":"U1","extra":[1]}'],
    ['a section that is not an object', ['vnc', 'port'], 5900, '{"client":{"serial":"S1","id":7},"vnc":{"port":5900},"uuid":"U1","extra":[1]}'],
    ['a missing section, last', ['canbus', 'enabled'], true, '{"client":{"serial":"S1","id":7},"vnc":"off","uuid":"U1","extra":[1],"canbus":{"enabled":true}}'],
  ])('%s', (_, path, value, sent) => {
    const original = record()
    expect(recordPayload(withMember(original, path, value))).toBe(sent)
    expect(original).toEqual(record())
  })
})
