'use strict';
// An independent AES-GCM implementation for the vendor envelope tests, on
// Node's crypto: it decrypts what the program encrypts and encrypts what the
// program must decrypt. All byte strings travel as Base64.
//
// Ready line: {"event":"ready","port":0}
// Commands:
//   {"cmd":"decrypt","key_base64","iv","ciphertext","tag"}
//       reply {"ok":true,"plaintext":<utf-8 text>,"plaintext_base64"} or {"ok":false,"error"}
//   {"cmd":"encrypt","key_base64","plaintext","iv_length"(default 100)}
//       reply {"ciphertext","iv","tag"}
const crypto = require('crypto');
const { ready, commands } = require('./lib/peer');

function algorithm(key) {
  switch (key.length) {
    case 16: return 'aes-128-gcm';
    case 24: return 'aes-192-gcm';
    case 32: return 'aes-256-gcm';
    default: throw new Error('key length ' + key.length);
  }
}

commands({
  decrypt: async (cmd) => {
    const key = Buffer.from(cmd.key_base64, 'base64');
    try {
      const decipher = crypto.createDecipheriv(algorithm(key), key, Buffer.from(cmd.iv, 'base64'), {
        authTagLength: 16,
      });
      decipher.setAuthTag(Buffer.from(cmd.tag, 'base64'));
      const plain = Buffer.concat([decipher.update(Buffer.from(cmd.ciphertext, 'base64')), decipher.final()]);
      return { ok: true, plaintext: plain.toString('utf8'), plaintext_base64: plain.toString('base64') };
    } catch (e) {
      return { ok: false, error: String(e.message || e) };
    }
  },
  encrypt: async (cmd) => {
    const key = Buffer.from(cmd.key_base64, 'base64');
    const iv = crypto.randomBytes(cmd.iv_length || 100);
    const cipher = crypto.createCipheriv(algorithm(key), key, iv, { authTagLength: 16 });
    const ct = Buffer.concat([cipher.update(Buffer.from(cmd.plaintext, 'utf8')), cipher.final()]);
    return { ciphertext: ct.toString('base64'), iv: iv.toString('base64'), tag: cipher.getAuthTag().toString('base64') };
  },
});

ready({ port: 0 });
