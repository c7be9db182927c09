// Updates end to end: the real application asks a loopback HTTPS release server (a test CA,
// a release signed with a minisign key made here) for the latest release. Its automatic check
// finds a newer version and downloads the package with progress; the About card shows the
// release found, the download under way and the package ready; "Update now" downloads it
// again, hands the written package to the desktop's opener (a stand-in xdg-open that records
// its arguments instead of opening anything) and the application ends with status 0.
// Screenshots of the About card in English and Chinese for each of the three states.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { promisify } from 'node:util'
import * as h from './harness.js'
import { startHttpsServer } from './https_server.js'

const run = promisify(execFile)

const MiB = 1024 * 1024
const packageSize = 3 * MiB
const heldAt = Math.round(packageSize * 0.4) // the first download stops here until released
const debArch = { x64: 'amd64', arm64: 'arm64' }[process.arch] ?? process.arch
const keyArch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch

const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-updates-'))
const tmp = path.join(dir, 'tmp') // the application's temporary folder: the package lands here
const bin = path.join(dir, 'bin')
const openerRecord = path.join(dir, 'opener-args')
const statusFile = path.join(dir, 'exit-status')
const appPidFile = path.join(dir, 'app-pid')
const packageBytes = randomBytes(packageSize)
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

let server
let app
let session
let release // {version, fileName, signature}, once the running version is known
let releaseKnown
const releaseReady = new Promise((resolve) => (releaseKnown = resolve))
let releaseHeldPackage
const heldPackageReleased = new Promise((resolve) => (releaseHeldPackage = resolve))
let packageRequests = 0

// A minisign key (no password) and the release's signature, made with the minisign tool the
// way releases are signed: the trusted comment names the file and the version.
async function makeKey() {
  await run('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')])
  return readFileSync(path.join(dir, 'key.pub')).toString('base64')
}

async function signRelease(version) {
  const fileName = `pavro_${version}_${debArch}.deb`
  const file = path.join(dir, fileName)
  writeFileSync(file, packageBytes)
  await run('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', file, '-t', `file:${fileName} version:${version}`])
  return { version, fileName, signature: readFileSync(`${file}.minisig`).toString('base64') }
}

// The next minor version after `running` (x.y.z).
function newerThan(running) {
  const [major, minor] = running.replace(/^v/, '').split(/[.+-]/).map(Number)
  return `${major}.${minor + 1}.0`
}

async function handle(req, res) {
  const url = new URL(req.url, server.url)
  if (url.pathname === '/releases/latest') {
    const r = await releaseReady
    const entry = (arch) => ({ url: `${server.url}/packages/${arch}/${r.fileName}`, signature: r.signature })
    const body = JSON.stringify({
      code: 0,
      data: {
        version: r.version,
        notes: 'Faster image search.',
        pub_date: '2026-12-17T00:00:00Z',
        platforms: { [`linux-${keyArch}`]: entry(keyArch), 'linux-riscv64': entry('riscv64') },
      },
    })
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(body)
    return
  }
  if (url.pathname === `/packages/${keyArch}/${release?.fileName}`) {
    packageRequests += 1
    res.writeHead(200, { 'Content-Type': 'application/vnd.debian.binary-package', 'Content-Length': packageSize })
    if (packageRequests === 1) {
      // The first download comes slowly, in pieces 20 ms apart, and pauses part way until the
      // test lets it go on, so its progress can be seen and pictured. The progress shown must
      // then be that of the last piece, although it came sooner than the next report was due.
      const pieces = 20
      for (let i = 0; i < pieces; i += 1) {
        res.write(packageBytes.subarray(Math.floor((heldAt * i) / pieces), Math.floor((heldAt * (i + 1)) / pieces)))
        await h.sleep(20) // part of the test: a slow download
      }
      await heldPackageReleased
      res.end(packageBytes.subarray(heldAt))
    } else {
      res.end(packageBytes)
    }
    return
  }
  res.writeHead(404, { 'Content-Type': 'text/plain' })
  res.end('not found')
}

before(async () => {
  mkdirSync(tmp)
  mkdirSync(bin)
  // The desktop's opener, recorded instead of run.
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${openerRecord}.part'\nmv '${openerRecord}.part' '${openerRecord}'\n`)
  chmodSync(path.join(bin, 'xdg-open'), 0o755)
  // Runs the application and keeps its exit status (WebDriver does not tell it) and its
  // process id (to end it should the test fail before it ends by itself).
  const wrapper = path.join(bin, 'pavro-wrapper')
  writeFileSync(wrapper, [
    '#!/bin/sh',
    `'${h.appBinary}' "$@" &`,
    `echo $! > '${appPidFile}'`,
    'wait $!',
    `echo $? > '${statusFile}.part'`,
    `mv '${statusFile}.part' '${statusFile}'`,
    '',
  ].join('\n'))
  chmodSync(wrapper, 0o755)

  const pubkey = await makeKey()
  server = await startHttpsServer(handle)
  app = await h.launch({
    binary: wrapper,
    env: {
      PAVRO_UPDATER_RELEASE_URL: `${server.url}/releases/latest`,
      PAVRO_UPDATER_CA_FILE: server.caFile,
      PAVRO_UPDATER_PUBKEY: pubkey,
      PATH: `${bin}:${process.env.PATH}`,
      TMPDIR: tmp,
    },
  })
  session = app.session
  const running = await h.invoke(session, 'plugin:app|version')
  assert.equal(running.ok, true, JSON.stringify(running))
  release = await signRelease(newerThan(running.value))
  releaseKnown(release)
})

after(async () => {
  releaseHeldPackage()
  await app?.quit()
  if (!existsSync(statusFile) && existsSync(appPidFile)) {
    try {
      process.kill(Number(readFileSync(appPidFile, 'utf8')), 'SIGKILL')
    } catch {
      // already gone
    }
  }
  await server?.close()
  rmSync(dir, { recursive: true, force: true })
})

const text = (selector) => h.textOf(session, selector)
const click = (selector) => h.clickOn(session, selector)

async function waitText(selector, pattern, what, ms = 20000) {
  return h.waitFor(what, async () => {
    const shown = await text(selector)
    return shown !== null && pattern.test(shown) ? shown : undefined
  }, ms)
}

async function showTab(tab) {
  await click(`.new-settings-tab[data-tab="${tab}"]`)
  await h.waitFor(`the ${tab} tab`, () => session.executeScript(`return document.querySelector(".new-settings-tab.active")?.dataset.tab === "${tab}"`))
}

async function setLanguage(lang) {
  await showTab('general')
  await click(`.new-general-segment-btn[data-value="${lang}"]`)
  await waitText('.new-settings-tab[data-tab="about"]', lang === 'zh-CN' ? /^关于$/ : /^About$/, `the ${lang} texts`)
  await showTab('about')
}

async function shot(name) {
  await h.settled(session)
  await h.screenshot(session, name)
}

const card = async () => ({
  title: await text('.new-about-status-title'),
  subtitle: await text('.new-about-status-subtitle'),
  progress: await text('.new-about-progress-text'),
  check: await text('[data-action="check"]'),
  install: await text('[data-action="install"]'),
  error: await text('.new-about-error'),
})

test('a newer release is found, downloaded with progress, and installed through the opener', async () => {
  const v = release.version
  await session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => session.executeScript('return !!document.querySelector(".new-settings-modal")'))
  await showTab('about')

  // The automatic check, 5 s after the page started, asks for this platform's release and
  // goes on with the download, which stops at 40 %.
  const manifestRequest = await server.waitForRequest((r) => r.path.startsWith('/releases/latest'), 20000)
  const query = new URL(manifestRequest.path, server.url).searchParams
  assert.equal(query.get('platform'), 'linux')
  assert.equal(query.get('channel'), 'stable')
  assert.equal(manifestRequest.headers.accept, 'application/json')
  await waitText('.new-about-progress-text', /^Download 40% \(1\.2 \/ 3\.0 MB\)$/, 'the download progress')
  const packageRequest = server.requests.find((r) => r.path.startsWith('/packages/'))
  assert.equal(packageRequest.path, `/packages/${keyArch}/${release.fileName}`)
  assert.equal(packageRequest.headers.accept, 'application/octet-stream')
  assert.deepEqual(await card(), {
    title: 'Downloading...', subtitle: null, progress: 'Download 40% (1.2 / 3.0 MB)', check: null, install: null, error: null,
  })
  assert.equal(await session.executeScript('return document.querySelector(".new-about-progress-fill").style.width'), '40%')
  await shot('updates-downloading-en')
  await setLanguage('zh-CN')
  await waitText('.new-about-status-title', /^正在进行下载$/, 'the Chinese card')
  assert.equal(await text('.new-about-progress-text'), '下载进度 40%（1.2 / 3.0 MB）')
  await shot('updates-downloading-zh')

  // The rest of the package arrives; its signature verifies and it is ready to install.
  releaseHeldPackage()
  await waitText('.new-about-status-title', /^下载完成$/, 'the finished download (Chinese)')
  assert.equal(await text('.new-about-status-subtitle'), `Pavro v${v} 已准备好升级`)
  assert.equal(await text('[data-action="install"]'), '立即更新')
  await shot('updates-ready-zh')
  await setLanguage('en-US')
  assert.deepEqual(await card(), {
    title: 'Download complete', subtitle: `Pavro v${v} is ready to upgrade.`, progress: null, check: null, install: 'Update now', error: null,
  })
  await shot('updates-ready-en')

  // A check on its own (not the card's, which would go on to download) reports the release
  // found: the card offers it by version and a new check.
  const checked = await h.invoke(session, 'check_update')
  assert.deepEqual(checked, { ok: true, value: { available: true, version: v, notes: 'Faster image search.' } })
  await waitText('.new-about-status-title', new RegExp(`^Version v${v.replace(/\./g, '\\.')} available$`), 'the release found')
  assert.deepEqual(await card(), {
    title: `Version v${v} available`, subtitle: null, progress: null, check: 'Check updates', install: null, error: null,
  })
  await shot('updates-available-en')
  await setLanguage('zh-CN')
  await waitText('.new-about-status-title', new RegExp(`^发现新版本 v${v.replace(/\./g, '\\.')}$`), 'the release found (Chinese)')
  await shot('updates-available-zh')
  await setLanguage('en-US')

  // The card's check finds the release and downloads it; "Update now" writes the package
  // verified by that download (pages cannot change the release endpoint, so nothing drops it
  // before the install) and hands it to the opener, and the application ends.
  await click('[data-action="check"]')
  await waitText('[data-action="install"]', /^Update now$/, 'the downloaded package')
  assert.equal(packageRequests, 2)
  await click('[data-action="install"]')

  const status = await h.waitFor('the application to end', () => existsSync(statusFile) && readFileSync(statusFile, 'utf8').trim(), 20000)
  assert.equal(status, '0', 'exit status')
  assert.equal(packageRequests, 2, 'the install used the package already downloaded')
  const args = await h.waitFor('the opener to be started', () => existsSync(openerRecord) && readFileSync(openerRecord, 'utf8'), 20000)
  const paths = args.trimEnd().split('\n')
  assert.equal(paths.length, 1, `one argument to the opener: ${args}`)
  assert.ok(path.isAbsolute(paths[0]) && paths[0].startsWith(`${tmp}/`), `a package under the temporary folder: ${paths[0]}`)
  assert.match(path.basename(paths[0]), /\.deb$/)
  assert.equal(sha256(readFileSync(paths[0])), sha256(packageBytes), 'the package as published')
})
