import { test, expect, logIn, changePin, PASSWORD } from './fixtures';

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
