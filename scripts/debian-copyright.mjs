#!/usr/bin/env node
// Writes the Debian package's copyright file (machine-readable format 1.0):
//   debian-copyright.mjs OUT SETTINGS.json
// SETTINGS names our own part (upstream name, contact, copyright, licence and its text), the
// list of npm packages in the built page (made by bundled-licenses.mjs during the front-end
// build), and the Debian packages whose header-only libraries are compiled into the program:
// their copyright and licence come from the copyright files those packages installed.
import fs from 'node:fs'

const [out, settingsFile] = process.argv.slice(2)
if (!out || !settingsFile) {
  console.error('usage: debian-copyright.mjs OUT SETTINGS.json')
  process.exit(2)
}
const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'))

// SPDX expressions as the copyright format spells licence names.
function shortName(spdx) {
  return spdx.replace(/[()]/g, '').replace(/\bMIT\b/g, 'Expat')
    .replace(/\s+AND\s+/g, ' and ').replace(/\s+OR\s+/g, ' or ').trim()
}

// A multi-line field value: continuation lines start with a space, empty ones are " .".
function block(text) {
  return text.replace(/\r/g, '').replace(/\t/g, '    ').trimEnd().split('\n')
    .map((line) => (line.trim() === '' ? ' .' : ` ${line.trimEnd()}`)).join('\n')
}

function field(name, lines) {
  const [first, ...rest] = lines
  return [`${name}: ${first}`, ...rest.map((l) => ` ${l}`)].join('\n')
}

function holders(lines) {
  return lines.map((l) => l.replace(/^Copyright\s*/i, '').replace(/^(\(c\)|©)\s*/i, '').trim())
    .filter(Boolean)
}

// The paragraphs of a copyright file in the machine-readable format.
function paragraphs(text) {
  return text.replace(/\r/g, '').split(/\n\s*\n/).map((chunk) => {
    const fields = {}
    let last = null
    for (const line of chunk.split('\n')) {
      if (/^\s/.test(line) && last) fields[last] += `\n${line.slice(1)}`
      else if (/^[A-Za-z-]+:/.test(line)) {
        last = line.slice(0, line.indexOf(':'))
        fields[last] = line.slice(line.indexOf(':') + 1).trim()
      }
    }
    return fields
  }).filter((f) => Object.keys(f).length)
}

const stanzas = []
const standalone = new Map() // licence name -> text, for names used without their text
const usedWithoutText = new Set()

stanzas.push([
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
  `Upstream-Name: ${settings.name}`,
  `Upstream-Contact: ${settings.contact}`,
  field('Comment', [
    'The program embeds its web front end. The front end bundles the npm packages',
    'listed below under frontend/node_modules/, as they were found in the build;',
    'the program also compiles in the header-only C++ libraries listed last.',
  ]),
].join('\n'))

stanzas.push([
  'Files: *',
  `Copyright: ${settings.copyright}`,
  `License: ${settings.license}`,
].join('\n'))
standalone.set(settings.license, settings.licenseText)
usedWithoutText.add(settings.license)

const bundled = JSON.parse(fs.readFileSync(settings.npmLicenses, 'utf8'))
for (const pkg of bundled) {
  if (!pkg.license) throw new Error(`${pkg.name} names no licence`)
  const name = shortName(pkg.license)
  let owners = holders(pkg.copyright)
  if (!owners.length) owners = [pkg.author ? pkg.author : `the ${pkg.name} authors`]
  const lines = [
    `Files: frontend/node_modules/${pkg.name}/*`,
    field('Copyright', owners),
  ]
  if (pkg.licenseText) {
    lines.push(`License: ${name}\n${block(pkg.licenseText)}`)
  } else {
    lines.push(`License: ${name}`)
    usedWithoutText.add(name)
  }
  const where = pkg.homepage ? ` (${pkg.homepage})` : ''
  lines.push(field('Comment', [`${pkg.name} ${pkg.version}${where}, bundled into the web front end.`]))
  stanzas.push(lines.join('\n'))
}

for (const lib of settings.compiledIn || []) {
  const paras = paragraphs(fs.readFileSync(lib.copyrightFile, 'utf8'))
  const header = paras[0]
  const all = paras.find((p) => p.Files === '*')
  if (!all || !all.License) throw new Error(`${lib.copyrightFile}: no "Files: *" paragraph`)
  const licence = all.License.split('\n')[0].trim()
  for (const p of paras) {
    if (!p.Files && p.License && p.License.includes('\n')) {
      const [n, ...text] = p.License.split('\n')
      if (!standalone.has(n.trim())) standalone.set(n.trim(), text.join('\n'))
    }
  }
  usedWithoutText.add(licence)
  stanzas.push([
    `Files: ${lib.files}`,
    field('Copyright', all.Copyright.split('\n').map((l) => l.trim()).filter(Boolean)),
    `License: ${licence}`,
    field('Comment', [`${header['Upstream-Name'] || lib.package}, compiled into the program;`,
      `copyright and licence as the Debian package ${lib.package} states them.`]),
  ].join('\n'))
}

for (const name of [...usedWithoutText].sort()) {
  if (!standalone.has(name)) throw new Error(`no text for the licence ${name}`)
  stanzas.push(`License: ${name}\n${block(standalone.get(name))}`)
}

fs.writeFileSync(out, stanzas.join('\n\n') + '\n')
