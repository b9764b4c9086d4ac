import { test, expect, logIn, settled } from './fixtures';
import { Page } from '@playwright/test';
import { crc32 } from 'node:zlib';

test.use({ students: 0 });

const UNSAFE = 'Adresse non sécurisée : un serveur joignable par Internet doit être en https://.';

// A set-up code made as the server's operators make them: URL-safe unpadded base64 of {u, k}, then the CRC-32
// of "MOCFG1." and the payload in eight lower-case hexadecimal digits.
function setupCode(url: string, key: string): string {
  const payload = Buffer.from(JSON.stringify({ u: url, k: key })).toString('base64url');
  const checksum = crc32(`MOCFG1.${payload}`).toString(16).padStart(8, '0');
  return `MOCFG1.${payload}.${checksum}`;
}

async function openSection(page: Page, origin: string) {
  await page.goto(origin + '/parametres/synchronisation');
  await expect(page.getByRole('heading', { name: 'Synchronisation', exact: true })).toBeVisible();
}

test('a pasted set-up code fills the server fields; the saved key never comes back to the page', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await openSection(page, server.origin);
  await expect(page.getByText(/Les reçus sont numérotés par appareil : [0-9A-Z]{4}-000001, [0-9A-Z]{4}-000002…/)).toBeVisible();

  const code = page.getByLabel('Code de configuration Moranda');
  await expect(page.getByText('Reçu de Moranda : collez-le ici, l’adresse et la clé se remplissent seules. Sinon, saisissez-les ci-dessous.')).toBeVisible();
  const pasted = setupCode('http://192.168.1.20:8080', 'cle-de-l-ecole-2026');
  // Cut in two lines, as a messaging application may show it.
  await settled(page, () => code.fill(pasted.slice(0, 30) + '\n' + pasted.slice(30)));
  await expect(page.getByText('Code reconnu : l’adresse et la clé sont remplies.')).toBeVisible();
  await expect(page.getByLabel('Adresse du serveur')).toHaveValue('http://192.168.1.20:8080');
  await expect(page.getByLabel("Clé de l'établissement")).toHaveValue('cle-de-l-ecole-2026');
  await expect(page.getByRole('button', { name: 'Tester la connexion' })).toBeEnabled();
  await expect(page.getByText('2 modifications non enregistrées')).toBeVisible();

  // The workstation code keeps capitals and digits only, four at most.
  await page.getByLabel('Code du poste').fill('');
  await page.getByLabel('Code du poste').pressSequentially('d-1 x9z');
  await expect(page.getByLabel('Code du poste')).toHaveValue('D1X9');
  await expect(page.getByText('3 modifications non enregistrées')).toBeVisible();

  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Paramètres du poste enregistrés');
  await page.reload();
  await expect(page.getByLabel('Adresse du serveur')).toHaveValue('http://192.168.1.20:8080');
  await expect(page.getByLabel('Code du poste')).toHaveValue('D1X9');
  await expect(page.getByLabel("Clé de l'établissement")).toHaveValue('');
  await expect(page.getByText('Une clé est enregistrée sur ce poste : laissez ce champ vide pour la garder.')).toBeVisible();
  expect(await page.content()).not.toContain('cle-de-l-ecole-2026');
  // The stored key still counts for the test button.
  await expect(page.getByRole('button', { name: 'Tester la connexion' })).toBeEnabled();
});

test('a broken code is refused, a public plain-http server is refused, and the connection test reports', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await openSection(page, server.origin);
  const address = page.getByLabel('Adresse du serveur');
  const key = page.getByLabel("Clé de l'établissement");
  const test_ = page.getByRole('button', { name: 'Tester la connexion' });
  await expect(test_).toBeDisabled();

  const code = setupCode('https://sync.lycee-almamya.gn', 'cle-de-l-ecole-2026');
  const altered = code.slice(0, 12) + (code[12] === 'A' ? 'B' : 'A') + code.slice(13);
  await settled(page, () => page.getByLabel('Code de configuration Moranda').fill(altered));
  await expect(page.getByText('Code de configuration invalide ou modifié : recopiez-le en entier depuis le message reçu.')).toBeVisible();
  await expect(address).toHaveValue('');
  await expect(key).toHaveValue('');

  await settled(page, () => page.getByLabel('Code de configuration Moranda').fill(setupCode('http://sync.lycee-almamya.gn', 'cle-de-l-ecole-2026')));
  await expect(page.getByText(UNSAFE)).toBeVisible();
  await expect(address).toHaveValue('');

  await address.fill('http://sync.lycee-almamya.gn');
  await settled(page, () => key.fill('cle-de-l-ecole-2026'));
  await expect(test_).toBeEnabled();
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.getByRole('alert').filter({ hasText: 'Enregistrement refusé' }))
    .toHaveText(`Enregistrement refusé : « Adresse du serveur ». ${UNSAFE}`);

  await page.getByLabel('Adresse du serveur').fill('http://127.0.0.1:1');
  await page.getByLabel("Clé de l'établissement").fill('court');
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.getByRole('alert').filter({ hasText: 'Enregistrement refusé' }))
    .toHaveText('Enregistrement refusé : « Clé de l\'établissement ». 8 caractères minimum.');

  await settled(page, () => page.getByLabel("Clé de l'établissement").fill('cle-de-l-ecole-2026'));
  await page.getByRole('button', { name: 'Tester la connexion' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Serveur injoignable' }))
    .toHaveText('Serveur injoignable : vérifiez la connexion.');
});

test('without the right to configure the workstation, the section is read-only', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await openSection(page, server.origin);
  await expect(page.getByText('Seul le directeur peut modifier la configuration de ce poste.')).toBeVisible();
  for (const label of ['Nom du poste', 'Code du poste', 'Verrouillage automatique de la session', 'Code de configuration Moranda',
    'Adresse du serveur', "Clé de l'établissement"])
    await expect(page.getByLabel(label)).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Tester la connexion' })).toBeDisabled();
});
