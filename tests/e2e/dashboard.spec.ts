import { test, expect, logIn, settled } from './fixtures';
import { Page } from '@playwright/test';

// The whole number a figure shows, whatever separates its thousands.
const figure = (text: string | null) => Number((text ?? '').replace(/\D/g, ''));

const landings: { role: string; landing: string }[] = [
  { role: 'fondateur', landing: '/' },
  { role: 'admin', landing: '/' },
  { role: 'directeur', landing: '/' },
  { role: 'proviseur', landing: '/' },
  { role: 'directeur_etudes', landing: '/' },
  { role: 'censeur', landing: '/' },
  { role: 'comptable', landing: '/' },
  { role: 'secretaire', landing: '/' },
  { role: 'surveillant', landing: '/presences/pointage' },
  { role: 'enseignant', landing: '/mes-classes' },
];

// The shell's title names the screen, never the not-found one, and the screen shows something.
async function expectWorkingPage(page: Page) {
  await expect(page.locator('h1.topbar__title')).not.toHaveText('');
  await expect(page.getByRole('heading', { name: 'Page introuvable' })).toHaveCount(0);
  await expect(page.locator('main')).not.toBeEmpty();
}

for (const { role, landing } of landings) {
  test(`${role} lands on ${landing} and every entry of the menu opens a working page`, async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins[role]);
    await expect(page).toHaveURL(server.origin + landing);
    await expectWorkingPage(page);
    const nav = page.getByRole('complementary', { name: 'Navigation principale' });
    const paths = await nav.getByRole('link').evaluateAll((links) => links.map((link) => link.getAttribute('href')!));
    expect(paths.length).toBeGreaterThan(0);
    for (const path of paths) {
      await page.goto(server.origin + path);
      await expectWorkingPage(page);
    }
  });
}

test('an entry not built yet says the screen is coming', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.comptable);
  await page.getByRole('complementary', { name: 'Navigation principale' }).getByRole('link', { name: 'Finances' }).click();
  await expect(page).toHaveURL(server.origin + '/finances');
  await expect(page.getByRole('heading', { name: 'Situation des paiements', level: 2 })).toBeVisible();
  await expect(page.getByText('Cet écran arrive dans une prochaine version de Moranda.')).toBeVisible();
  await expect(page).toHaveTitle('Situation des paiements · Moranda');
});

test("the dashboard's head counts are those of the student list", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await expect(page).toHaveTitle('Tableau de bord · Moranda');
  const tile = page.getByRole('region', { name: 'Effectif total' });
  const total = figure(await tile.locator('strong').textContent());
  const detail = await tile.getByText(/ filles? · /).textContent();
  const [girls, boys] = (detail ?? '').split(' · ').map(figure);
  await expect(tile).toContainText('Aucune inscription depuis la rentrée');
  const staff = page.getByRole('region', { name: 'Personnel' });
  await expect(staff.locator('strong')).toHaveText('10');
  await expect(staff).toContainText('1 enseignant · 9 autres membres');

  // Every class of the cycle table, with its girls, boys and total.
  const cycles = page.getByRole('region', { name: 'Effectifs par cycle' });
  const rows = await cycles.locator('tbody tr:not(.table__group)').evaluateAll((lines) =>
    lines.map((line) => [...line.querySelectorAll('th, td')].map((cell) => cell.textContent!.trim())));
  expect(rows.length).toBeGreaterThan(6);
  const footer = await cycles.locator('tfoot td').allTextContents();
  expect(footer.map(figure)).toEqual([girls, boys, total]);
  const followed = page.getByRole('region', { name: 'Suivi des classes' });
  await expect(followed.getByText(`6 sur ${rows.length}`)).toBeVisible();
  await expect(followed.locator('tbody tr')).toHaveCount(6);
  await expect(followed.locator('tbody tr').first()).toContainText(rows[0][0]);
  await expect(followed.locator('tbody tr').first()).toContainText('—');

  await page.goto(server.origin + '/eleves');
  expect(figure(await page.locator('.page-head__count strong').textContent())).toBe(total);
  const sexes = await page.getByLabel('Sexe').locator('option').allTextContents();
  expect(sexes).toContain(`Fille (${girls})`);
  expect(sexes).toContain(`Garçon (${boys})`);
  expect(girls + boys).toBe(total);
  const classes = await page.locator('select[name="classe"] option').allTextContents();
  for (const [name, classGirls, classBoys, classTotal] of rows) {
    expect(classes).toContain(`${name} (${figure(classTotal)})`);
    expect(figure(classGirls) + figure(classBoys)).toBe(figure(classTotal));
  }
});

test('the read-only secretary sees no active logo action; the director can change it', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await page.goto(server.origin + '/parametres/identite');
  await expect(page.getByText('Seul le directeur peut modifier ces paramètres.')).toBeVisible();
  await expect(page.getByText('Changer le logo')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Supprimer' })).toHaveCount(0);
  await expect(page.getByLabel("Nom de l'établissement")).toBeDisabled();

  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/identite');
  await expect(page.getByText('Changer le logo')).toBeVisible();
});

test.describe('without a school server', () => {
  test.use({ students: 0 });

  test('the synchronisation section and the notices speak of this workstation', async ({ server, context, logins }) => {
    const page = await server.open(context);
    await logIn(page, logins.directeur);
    await page.goto(server.origin + '/parametres/synchronisation');
    const state = page.getByRole('region', { name: 'État de la synchronisation' });
    await expect(state).toContainText('Aucun serveur configuré');
    await expect(state).toContainText('Enregistré sur ce poste');
    await expect(state).not.toContainText('Modifications en attente');

    await page.goto(server.origin + '/parametres/identite');
    await page.getByLabel('Devise de l\'établissement').fill('Travail — Discipline');
    await settled(page, () => page.getByRole('button', { name: 'Enregistrer' }).click());
    await expect(page.locator('#notices')).toContainText('Paramètres enregistrés sur ce poste');
    await expect(page.locator('#notices')).not.toContainText('synchronisés à la reconnexion');

    await page.locator('.sync-pill summary').click();
    const panel = page.getByRole('dialog', { name: 'Synchronisation' });
    await expect(panel).toContainText('Dernière synchronisation : jamais');
    await expect(panel).not.toContainText('en attente');
  });
});
