// Vite plugin: lists the npm packages whose code ends up in the built page, each with its
// version, licence, copyright lines and licence text, for the Debian package's copyright file.
// Written beside the output folder (not into it: everything in it is embedded in the program),
// as <outDir>.licenses.json.
import fs from 'node:fs'
import path from 'node:path'

// Helpers that a plugin generates into the bundle: the package that ships their code.
const VIRTUAL_OWNERS = [
  [/^plugin-vue[:/]/, '@vitejs/plugin-vue'],
  [/^(vite\/|commonjsHelpers)/, 'vite'],
]

function packageDir(id, nodeModules) {
  const file = id.replace(/^\0/, '').split('?')[0]
  const at = file.lastIndexOf('/node_modules/')
  if (at >= 0) {
    const parts = file.slice(at + '/node_modules/'.length).split('/')
    const depth = parts[0].startsWith('@') ? 2 : 1
    return path.join(file.slice(0, at), 'node_modules', ...parts.slice(0, depth))
  }
  if (id.startsWith('\0') || !path.isAbsolute(file)) {
    const owner = VIRTUAL_OWNERS.find(([pattern]) => pattern.test(file))
    return owner ? path.join(nodeModules, owner[1]) : null
  }
  return null // our own source
}

function licenceOf(pkg) {
  if (typeof pkg.license === 'string') return pkg.license
  if (pkg.license && pkg.license.type) return pkg.license.type
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => l.type || l).join(' OR ')
  return null
}

function describe(dir) {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
  const licenceFile = fs.readdirSync(dir).sort()
    .find((name) => /^(licen[cs]e|copying)([.-]|$)/i.test(name))
  let licenceText = licenceFile ? fs.readFileSync(path.join(dir, licenceFile), 'utf8') : null
  // Some packages append the licences of what their own tools bundle (not part of the page).
  const appendix = licenceText ? licenceText.search(/^#+ .*bundled dependencies/im) : -1
  if (appendix > 0) licenceText = licenceText.slice(0, appendix).trimEnd() + '\n'
  const author = typeof pkg.author === 'string' ? pkg.author : pkg.author && pkg.author.name
  const copyright = licenceText
    ? licenceText.split('\n').map((l) => l.replace(/^[#\s]+/, '').trim())
      .filter((l) => /^(Copyright\s+(\(c\)\s*|©\s*)?(?!Holder)[\dA-Z]|\(c\)\s|©)/.test(l))
    : []
  return {
    name: pkg.name,
    version: pkg.version,
    license: licenceOf(pkg),
    homepage: pkg.homepage || null,
    author: author || null,
    copyright: [...new Set(copyright)],
    licenseFile: licenceFile || null,
    licenseText: licenceText,
  }
}

export default function bundledLicenses() {
  let root
  let outDir
  return {
    name: 'bundled-licenses',
    apply: 'build',
    configResolved(config) {
      root = config.root
      outDir = path.resolve(config.root, config.build.outDir)
    },
    generateBundle(_options, bundle) {
      const dirs = new Set()
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue
        for (const [id, info] of Object.entries(chunk.modules)) {
          // Modules shaken out entirely leave nothing of theirs in the page; style sheets
          // render as empty modules and go into the CSS asset instead.
          if (info.renderedLength === 0 && !/\.(css|scss)($|\?)/.test(id)) continue
          const dir = packageDir(id, path.join(root, 'node_modules'))
          if (dir) dirs.add(dir)
        }
      }
      const list = [...dirs].map(describe).sort((a, b) => a.name.localeCompare(b.name, 'en'))
      fs.writeFileSync(`${outDir}.licenses.json`, JSON.stringify(list, null, 2) + '\n')
    },
  }
}
