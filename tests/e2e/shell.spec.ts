import { test, expect, logIn } from './fixtures';

test.describe('start-up gates and landing paths', () => {
  test('a fresh workstation leads every path to the set-up wizard', async ({ emptyServer, context }) => {
    const page = await emptyServer.open(context);
    await page.goto(emptyServer.origin + '/eleves');
    await expect(page).toHaveURL(/\/installation$/);
  });

  test('logged out, a path leads to the login, which returns there', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await page.goto(server.origin + '/parametres/historique');
    await expect(page).toHaveURL(/\/connexion\?retour=\/parametres\/historique$/);
    await expect(page).toHaveTitle('Connexion · Moranda');
    await logIn(page, logins.fondateur);
    await expect(page).toHaveURL(/\/parametres\/historique$/);
    await expect(page.getByRole('heading', { name: 'Historique', exact: true })).toBeVisible();
    await page.goto(server.origin + '/installation');
    await expect(page).toHaveURL(server.origin + '/');
  });

  const landings: { role: string; landing: string; asked: string; sent?: string }[] = [
    { role: 'enseignant', landing: '/mes-classes', asked: '/' },
    // Both hold attendance.view in the permission grid, so both reach the roll call of the day.
    { role: 'enseignant', landing: '/mes-classes', asked: '/presences', sent: '/presences' },
    { role: 'surveillant', landing: '/presences/pointage', asked: '/presences', sent: '/presences' },
    { role: 'comptable', landing: '/', asked: '/presences' },
    { role: 'surveillant', landing: '/presences/pointage', asked: '/parametres/historique' },
    { role: 'comptable', landing: '/', asked: '/parametres/historique' },
    { role: 'directeur', landing: '/', asked: '/finances/journal', sent: '/finances/depenses' },
  ];
  for (const { role, landing, asked, sent } of landings) {
    test(`${role} lands on ${landing} and is sent from ${asked} to ${sent ?? landing}`, async ({ server, context, logins }) => {
      const page = await server.open(context);
      await logIn(page, logins[role]);
      await expect(page).toHaveURL(server.origin + landing);
      await page.goto(server.origin + asked);
      await expect(page).toHaveURL(server.origin + (sent ?? landing));
    });
  }

  test('a teacher sees only the entries of the role', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.enseignant);
    const nav = page.getByRole('complementary', { name: 'Navigation principale' });
    await expect(nav.getByRole('link')).toHaveText(['Mes classes', 'Élèves', 'Notes & bulletins', 'Présences', 'Paie', 'Discipline']);
    await expect(page.getByText('M. Keïta · Mathématiques').or(page.locator('.user-menu__label'))).toBeVisible();
  });

  test('an unknown path shows the not-found screen inside the shell', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    await page.goto(server.origin + '/nulle-part');
    await expect(page.getByRole('heading', { name: 'Page introuvable', level: 2 })).toBeVisible();
    await expect(page.getByText("L'adresse demandée n'existe pas.")).toBeVisible();
    await expect(page).toHaveTitle('Page introuvable · Moranda');
  });
});

test.describe('narrow screens', () => {
  test.use({ viewport: { width: 390, height: 780 } });

  test('more than five entries: four and "Plus", which opens them all', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.fondateur);
    const bottom = page.getByRole('navigation', { name: 'Navigation', exact: true });
    await expect(bottom.getByRole('link')).toHaveCount(4);
    await bottom.getByRole('button', { name: 'Plus' }).click();
    const sheet = page.getByRole('dialog', { name: 'Menu' });
    await expect(sheet.getByRole('link')).toHaveCount(9);
    await page.keyboard.press('Escape');
    await expect(sheet).toBeHidden();
  });

  test('five entries or fewer: all shown, no "Plus"', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.directeur_etudes);
    const bottom = page.getByRole('navigation', { name: 'Navigation', exact: true });
    await expect(bottom.getByRole('link')).toHaveCount(5);
    await expect(bottom.getByRole('button', { name: 'Plus' })).toHaveCount(0);
  });
});

test('notices: at most four, the fifth pushes out the oldest', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.fondateur);
  await page.evaluate(() => {
    for (let i = 1; i <= 5; i++)
      window.dispatchEvent(new CustomEvent('moranda:file-notice', { detail: { tone: 'danger', message: `Fichier ${i} introuvable` } }));
  });
  const toasts = page.locator('#notices .toast');
  await expect(toasts).toHaveCount(4);
  await expect(toasts.first()).toHaveText(/Fichier 2 introuvable/);
  await toasts.first().getByRole('button', { name: 'Fermer la notification' }).click();
  await expect(toasts).toHaveCount(3);
});
