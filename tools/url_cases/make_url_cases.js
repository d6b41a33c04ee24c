// Writes core/base/testdata/url_cases.json: each input with node's URL reading of it
// (null when node refuses it). Run: node tools/url_cases/make_url_cases.js
const fs = require('fs');
const path = require('path');
const inputs = [
  'http://example.com', 'HTTPS://H:443/v1/chat/completions/', 'http://127.0.0.1:8080/', 'http://h/chat/completions',
  'http://[::1]:80/x//', 'http://[::ffff:127.0.0.1]/', 'http://[0:0:0:0:0:0:0:1]', 'http://[1:0:0:2::3:0]/',
  'http://[2001:db8::1:0:0:1]', 'http://[::]', 'http://[1::]', 'http://[::7f00:1]', 'http://[1:2:3:4:5:6:7:8]',
  'http://[1:2:3:4:5:6:7:8:9]', 'http://[::1', 'http://[g::1]', 'http://[1::2::3]', 'http://[::1.2.3.4.5]',
  'http://[::01.2.3.4]', 'http://0x7f.1', 'http://0177.0.0.1/', 'http://2130706433', 'http://127.1',
  'http://127.0.0.1.', 'http://1.2.3.4.5', 'http://256.0.0.1', 'http://1.2.3.256', 'http://1.2.65536',
  'http://4294967295', 'http://4294967296', 'http://0x100000000', 'http://09.1.1.1', 'http://1.2.3.09',
  'http://foo.09', 'http://foo.0x', 'http://foo.1x', 'http://a.b.c.0x1f', 'http://LOCALHOST:1234', 'http://localhost.',
  'http://0.0.0.0', 'http://h:99999', 'http://h:65535', 'http://h:65536', 'http://h:0080/', 'http://h:80a',
  'http://:8080', 'http://', 'http://@h', 'http://u@h', 'http://u:p@h/', 'http://:p@h', 'http://a@b@c/',
  'http://u:p:q@h', 'http://h/?', 'http://h/#', 'http://h/a?b#c', "http://h/'q'?'x'#'y'", 'http://h/a b',
  'http://h/é', 'http://h/%zz', 'http://h/{x}^|`', 'http://h/a/./b/../c', 'http://h/a/../../..', 'http://h/a/%2e/b',
  'http://h/a/%2E%2e/b', 'http://h/a/.', 'http://h/a/..', 'http://h/./', 'http:\\\\h\\a\\b', 'http:h/x',
  'http:/h/x', 'http:///h', 'https://münchen.de/', 'https://MÜNCHEN.de', 'https://xn--mnchen-3ya.de/',
  'https://xn--abc.de', 'https://faß.de', 'https://a..b/', 'https://h%20x/', 'https://h%41/', 'https://h<x/',
  'https://h^x', 'https://h|x', 'http://h%2ex.com', 'http://ex ample.com', ' http://h/ ', '\thttp://h\n/x',
  'http://h/\u0001', 'http://-x-.com', 'http://x--y.com', 'localhost:8080', '127.0.0.1:8080', 'ftp://h:21/x',
  'ws://h:80', 'wss://h:443/', 'foo://h:1/a/../b', 'foo://h', 'foo:/a/./b', 'mailto:A b@C', 'foo://u@/x',
  'foo://[::1]/', 'foo://a b', '1http://h', 'ht%tp://h', 'http://h/a?x y#z w', 'http://h?x@y', 'http://h#a@b',
  'HTTP://EXAMPLE.COM/PATH', 'http://example.com./', 'http://h/\u2028', 'http://❤.com', 'http://Ⅷ.com',
  'http://h/a%2fb', 'http://[::ffff:1.2.3.4]', 'http://[1:2::]:8080/x', 'http://0x7F000001', 'http://0x', 'http://0x.0x.0',
  'https://h:443', 'http://h:', 'http://h:/x', 'https://user@', 'http://%41.com', 'http://%zz.com',
];
const out = inputs.map((input) => {
  let u = null;
  try { u = new URL(input); } catch (e) { return { input, ok: false }; }
  return { input, ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
    hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin };
});
const file = path.join(__dirname, '..', '..', 'core', 'base', 'testdata', 'url_cases.json');
fs.writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log(`${out.length} cases written to ${file}`);
