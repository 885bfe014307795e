#!/usr/bin/env node
// zip-times.mjs ARCHIVE: sets the access and change times that the ZIP writer records beside
// each entry's modification time (the "UT" extra field) to that modification time. The change
// time is the file's inode time, which no one can set, so without this two builds of the same
// files differ. Contents and checksums stay as they are.
import fs from 'node:fs'

const file = process.argv[2]
const zip = fs.readFileSync(file)

function fixExtra(start, length) {
  for (let at = start; at + 4 <= start + length;) {
    const id = zip.readUInt16LE(at)
    const size = zip.readUInt16LE(at + 2)
    if (id === 0x5455 && size >= 5) {
      const mtime = zip.readUInt32LE(at + 5)
      for (let t = at + 9; t + 4 <= at + 4 + size; t += 4) zip.writeUInt32LE(mtime, t)
    }
    at += 4 + size
  }
}

let end = zip.length - 22
while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end -= 1
if (end < 0) throw new Error(`${file}: not a ZIP archive`)
const count = zip.readUInt16LE(end + 10)
let at = zip.readUInt32LE(end + 16)
for (let i = 0; i < count; i += 1) {
  if (zip.readUInt32LE(at) !== 0x02014b50) throw new Error(`${file}: bad central directory`)
  const nameLength = zip.readUInt16LE(at + 28)
  const extraLength = zip.readUInt16LE(at + 30)
  const commentLength = zip.readUInt16LE(at + 32)
  const local = zip.readUInt32LE(at + 42)
  fixExtra(at + 46 + nameLength, extraLength)
  if (zip.readUInt32LE(local) !== 0x04034b50) throw new Error(`${file}: bad local header`)
  fixExtra(local + 30 + zip.readUInt16LE(local + 26), zip.readUInt16LE(local + 28))
  at += 46 + nameLength + extraLength + commentLength
}
fs.writeFileSync(file, zip)
