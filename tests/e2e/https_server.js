// A loopback HTTPS server for end-to-end tests of the parts of Pavro that reach a vendor's
// service (releases, feedback). The test makes its own certificate authority and a server
// certificate for 127.0.0.1 and localhost with the openssl tool, in a temporary folder; the
// application under test trusts that authority through the CA file it is given (`caFile`).
//
//   const server = await startHttpsServer((req, res, body) => { ... })
//   server.url            https://127.0.0.1:PORT
//   server.caFile         the authority's certificate (PEM)
//   server.requests       every request so far: {method, path, headers, body (Buffer)}
//   server.waitForRequest(predicate, ms)   the first request that matches, waiting for it
//   await server.close()  ends open connections, stops listening, removes the folder
//
// The handler runs once the request's body has been read whole; it answers through `res` as
// node's https module does (it may stream and pause). A handler that throws answers 500.
import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import https from 'node:https'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

// A test CA and a server certificate signed by it, valid for two days.
export async function makeTestCertificates(dir) {
  const file = (name) => path.join(dir, name)
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes']
  await run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
    '-subj', '/CN=Pavro test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
  await run('openssl', ['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1'])
  writeFileSync(file('server.ext'), [
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    '',
  ].join('\n'))
  await run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')])
  return { caFile: file('ca.pem'), keyFile: file('server.key'), certFile: file('server.pem') }
}

export async function startHttpsServer(handler) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-https-'))
  const { caFile, keyFile, certFile } = await makeTestCertificates(dir)
  const requests = []
  const waiters = new Set()
  const sockets = new Set()
  const server = https.createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (req, res) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', async () => {
      const record = { method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks) }
      requests.push(record)
      for (const w of waiters) w()
      try {
        await handler(req, res, record.body)
      } catch (error) {
        if (!res.headersSent) {
          res.writeHead(500, { 'Content-Type': 'text/plain' })
          res.end(String(error))
        } else {
          res.destroy()
        }
      }
    })
  })
  server.on('secureConnection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolve)
  })
  const url = `https://127.0.0.1:${server.address().port}`

  return {
    url,
    caFile,
    dir,
    requests,
    // The first request (earlier ones included) for which `predicate` answers true.
    waitForRequest(predicate, ms = 15000) {
      return new Promise((resolve, reject) => {
        const look = () => {
          const found = requests.find(predicate)
          if (!found) return false
          waiters.delete(look)
          clearTimeout(timer)
          resolve(found)
          return true
        }
        const timer = setTimeout(() => {
          waiters.delete(look)
          reject(new Error('timed out waiting for a request to the test server'))
        }, ms)
        waiters.add(look)
        look()
      })
    },
    async close() {
      for (const socket of sockets) socket.destroy()
      await new Promise((resolve) => server.close(() => resolve()))
      rmSync(dir, { recursive: true, force: true })
    },
  }
}
