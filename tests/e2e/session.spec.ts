import { test, expect, logIn, changePin, settled, PASSWORD } from './fixtures';

test('five wrong passwords lock the identifier, even against the right one', async ({ server, context, logins }) => {
  const page = await server.open(context);
  for (let i = 1; i <= 4; i++) {
    await logIn(page, logins.comptable, { password: 'mauvais mot de passe' });
    await expect(page.getByRole('alert')).toHaveText('Identifiant ou mot de passe incorrect');
  }
  await logIn(page, logins.comptable, { password: 'mauvais mot de passe' });
  await expect(page.getByRole('alert')).toHaveText(/^Trop de tentatives\. Réessayez dans (2 min|1 min 5\d s)\.$/);
  await expect(page.getByRole('button', { name: 'Se connecter' })).toBeDisabled();
  await page.goto(server.origin + '/connexion');
  await logIn(page, logins.comptable, { password: PASSWORD });
  await expect(page.getByRole('alert')).toHaveText(/^Trop de tentatives/);
  await expect(page).toHaveURL(/\/connexion$/);
});

test('the idle lock covers the shell and the PIN opens it', async ({ server, context, logins }) => {
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(server.launch);
  await logIn(page, logins.directeur);
  await expect(page).toHaveURL(server.origin + '/');

  await changePin(page, '4821');
  await expect(page.locator('#notices')).toContainText('Identifiants mis à jour.');

  await page.clock.fastForward('10:30');
  const lock = page.getByRole('dialog', { name: 'Session verrouillée' });
  await expect(lock).toBeVisible();
  await page.getByLabel('Code PIN').fill('1111');
  await expect(page.getByRole('alert')).toHaveText('Code PIN incorrect');
  await page.getByLabel('Code PIN').fill('4821');
  await expect(lock).toBeHidden();
  await expect(page.getByRole('region', { name: 'Effectif total' })).toBeVisible();
});

test('"Rester connecté" survives a restart; a plain login does not', async ({ server, browser, logins }) => {
  const first = await browser.newContext();
  let page = await server.open(first);
  await logIn(page, logins.secretaire, { stay: true });
  await expect(page).toHaveURL(server.origin + '/');
  await server.restart();
  const second = await browser.newContext();
  page = await server.open(second);
  await expect(page).toHaveURL(server.origin + '/');
  await expect(page.locator('.user-menu__label')).toContainText('Secrétaire');

  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await expect(page).toHaveURL(/\/connexion$/);
  await logIn(page, logins.secretaire);
  await expect(page).toHaveURL(server.origin + '/');
  await server.restart();
  const third = await browser.newContext();
  page = await server.open(third);
  await expect(page).toHaveURL(/\/connexion$/);
});

test('unlocking gives back the page as it was left, typing included', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await changePin(page, '2580');
  await expect(page.locator('#notices')).toContainText('Identifiants mis à jour.');
  await page.goto(server.origin + '/eleves/nouveau');
  await page.waitForLoadState('load');
  await page.getByLabel('Nom', { exact: true }).fill('kourouma');
  await page.getByLabel('Allergies').fill('arachide');

  await page.locator('.user-menu summary').click();
  await settled(page, () => page.getByRole('menuitem', { name: 'Verrouiller la session' }).click());
  const lock = page.getByRole('dialog', { name: 'Session verrouillée' });
  await expect(lock).toBeVisible();
  await lock.getByLabel('Code PIN').fill('1111');
  await expect(lock.getByRole('alert')).toHaveText('Code PIN incorrect');
  await expect(page).toHaveURL(server.origin + '/eleves/nouveau');
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
  await lock.getByLabel('Code PIN').fill('2580');
  await expect(lock).toBeHidden();
  await expect(page).toHaveURL(server.origin + '/eleves/nouveau');
  await expect(page.getByLabel('Nom', { exact: true })).toHaveValue('KOUROUMA');
  await expect(page.getByLabel('Allergies')).toHaveValue('arachide');

  // Locked again and the page loaded anew: the lock is then a page of its own, which opens on the same
  // address once unlocked, here with the password.
  await page.locator('.user-menu summary').click();
  await settled(page, () => page.getByRole('menuitem', { name: 'Verrouiller la session' }).click());
  await expect(lock).toBeVisible();
  await page.reload();
  await expect(lock).toBeVisible();
  await lock.getByRole('button', { name: 'Utiliser mon mot de passe' }).click();
  await expect(lock.getByLabel('Mot de passe')).toBeVisible();
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
  await lock.getByLabel('Mot de passe').fill('pas le bon mot de passe');
  await lock.getByRole('button', { name: 'Déverrouiller' }).click();
  await expect(lock.getByRole('alert')).toHaveText('Mot de passe incorrect');
  await expect(page).toHaveURL(server.origin + '/eleves/nouveau');
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
  await lock.getByLabel('Mot de passe').fill(PASSWORD);
  await lock.getByRole('button', { name: 'Déverrouiller' }).click();
  await expect(lock).toBeHidden();
  await expect(page).toHaveURL(server.origin + '/eleves/nouveau');
  await expect(page.getByRole('heading', { name: 'Nouvel élève', level: 1 })).toBeVisible();
});
