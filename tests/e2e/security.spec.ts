import { test, expect } from './fixtures';
import http from 'node:http';

// Raw requests, so every header is the test's own.
function send(url: string, options: { method?: string; headers?: Record<string, string> } = {}) {
  return new Promise<{ status: number; headers: http.IncomingHttpHeaders; body: string }>((done, fail) => {
    const request = http.request(url, { method: options.method ?? 'GET', headers: options.headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => done({ status: response.statusCode ?? 0, headers: response.headers, body }));
    });
    request.on('error', fail);
    request.end();
  });
}

test('the screens answer only their own launch, cookie, address and origin', async ({ server }) => {
  expect((await send(server.origin + '/connexion')).status).toBe(403);

  const launched = await send(server.launch);
  expect(launched.status).toBe(303);
  const setCookie = String(launched.headers['set-cookie']);
  expect(setCookie).toMatch(/HttpOnly/);
  expect(setCookie).toMatch(/SameSite=Strict/);
  const cookie = setCookie.split(';')[0];

  // The launch address serves once.
  const again = await send(server.launch);
  expect(again.status).toBe(403);
  expect(again.body).toContain('Ce lien de lancement a déjà servi');

  expect((await send(server.origin + '/connexion', { headers: { Cookie: cookie } })).status).toBe(200);
  expect((await send(server.origin + '/connexion', { headers: { Cookie: 'moranda=' + '0'.repeat(64) } })).status).toBe(403);

  const rebound = await send(server.origin + '/connexion', { headers: { Cookie: cookie, Host: 'ecole.example:80' } });
  expect(rebound.status).toBe(421);

  const foreign = await send(server.origin + '/connexion', {
    method: 'POST', headers: { Cookie: cookie, Origin: 'http://ecole.example', 'Content-Length': '0' },
  });
  expect(foreign.status).toBe(403);
  const unnamed = await send(server.origin + '/connexion', { method: 'POST', headers: { Cookie: cookie, 'Content-Length': '0' } });
  expect(unnamed.status).toBe(403);
  const own = await send(server.origin + '/connexion', {
    method: 'POST', headers: { Cookie: cookie, Origin: server.origin, 'Content-Length': '0' },
  });
  expect(own.status).toBe(200);
  expect(own.body).toContain('Saisissez votre identifiant et votre mot de passe.');
});
