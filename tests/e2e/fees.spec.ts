import { test, expect, logIn, settled, Page, Locator } from './fixtures';

const notices = (page: Page) => page.locator('#notices');
const francs = (text: string | null) => Number((text ?? '').replace(/[^0-9]/g, ''));

async function amounts(card: Locator): Promise<string[]> {
  return card.getByLabel('Montant', { exact: true }).evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value));
}

test('the accountant enters a schedule, pays it by month and back, and applies it to the same level', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins['comptable']);
  await page.goto(server.origin + '/parametres/frais');
  await page.waitForLoadState('load');

  // A class paid in three instalments that shares its level with another class.
  const sameLevel = /^Appliquer à toutes les classes du même niveau/;
  const firstCard = page.locator('.fee-card')
    .filter({ has: page.getByRole('button', { name: sameLevel }) })
    .filter({ has: page.getByRole('button', { name: 'Payer par mois (9 mensualités)' }) })
    .first();
  const name = (await firstCard.getByRole('heading').textContent())!;
  const card = page.getByRole('region', { name, exact: true });
  await expect(card.getByLabel('Montant', { exact: true })).toHaveCount(3);

  await card.getByLabel('Libellé').first().fill('Inscription');
  const inputs = card.getByLabel('Montant', { exact: true });
  await inputs.nth(0).fill('500000');
  await inputs.nth(1).fill('400000');
  await inputs.nth(2).fill('300000');
  await settled(page, () => card.getByRole('button', { name: 'Ajouter une tranche' }).click());
  await expect(card.getByLabel('Libellé')).toHaveCount(4);
  await expect(card.getByLabel('Libellé').nth(3)).toHaveValue('Tranche 4');
  expect(await amounts(card)).toEqual(['500000', '400000', '300000', '300000']);
  await expect(card).toContainText(/Total 1\D500\D000\DGNF/);
  await expect(page.getByText('1 classe modifiée')).toBeVisible();
  await expect(page.getByLabel('Année')).toBeDisabled();
  await settled(page, () => card.getByRole('button', { name: 'Supprimer Tranche 4' }).click());
  await expect(card.getByLabel('Libellé').first()).toHaveValue('Inscription');
  await expect(card).toContainText(/Total 1\D200\D000\DGNF/);

  // By month: nine tranches rounded to 500 GNF, the rest on the ninth; then back to three.
  await settled(page, () => card.getByRole('button', { name: 'Payer par mois (9 mensualités)' }).click());
  await expect(card.getByLabel('Montant', { exact: true })).toHaveCount(9);
  expect(await amounts(card)).toEqual([...Array(8).fill('133000'), '136000']);
  await expect(card.getByLabel('Libellé').first()).toHaveValue(/^(Janvier|Février|Mars|Avril|Mai|Juin|Juillet|Août|Septembre|Octobre|Novembre|Décembre) \d{4}$/);
  await expect(card.getByRole('button', { name: 'Payer par mois (9 mensualités)' })).toHaveCount(0);
  await settled(page, () => card.getByRole('button', { name: 'Revenir en 3 tranches' }).click());
  expect(await amounts(card)).toEqual(['400000', '400000', '400000']);
  await expect(card.getByLabel('Libellé').nth(2)).toHaveValue('Tranche 3');

  // Monthly instalments after the third tranche, through the dialog.
  const lastDue = await card.locator('input.date-input').nth(2).inputValue();
  const nextYear = Number(lastDue.slice(6, 10));
  await card.getByText('Ajouter des mensualités', { exact: true }).first().click();
  const monthly = card.getByRole('group', { name: 'Ajouter des mensualités' });
  await expect(monthly.getByRole('button', { name: 'Ajouter', exact: true })).toBeDisabled();
  // Month fields answer as they change; the amount when it is left.
  await settled(page, () => monthly.getByLabel('Mois de début').fill(`${nextYear}-06`));
  await settled(page, () => monthly.getByLabel('Mois de fin').fill(`${nextYear}-05`));
  await monthly.getByLabel('Montant mensuel').fill('25000');
  await settled(page, () => monthly.getByLabel('Montant mensuel').dispatchEvent('change'));
  await expect(monthly.getByText('Le mois de fin doit suivre le mois de début.')).toBeVisible();
  await expect(monthly.getByRole('button', { name: 'Ajouter', exact: true })).toBeDisabled();
  await settled(page, () => monthly.getByLabel('Mois de début').fill(`${nextYear}-04`));
  await expect(card.getByText(`Avril ${nextYear} à Mai ${nextYear}, échéance le 15 de chaque mois.`)).toBeVisible();
  await settled(page, () => card.getByRole('button', { name: 'Ajouter 2 mensualités' }).click());
  expect(await amounts(card)).toEqual(['400000', '400000', '400000', '25000', '25000']);
  await expect(card.getByLabel('Libellé').nth(4)).toHaveValue(`Mai ${nextYear}`);

  // A wrong amount is refused under the card and nothing is written.
  await card.getByLabel('Montant', { exact: true }).nth(1).fill('quatre cent mille');
  await settled(page, () => page.getByRole('button', { name: 'Enregistrer', exact: true }).click());
  await expect(card.getByRole('alert')).toHaveText('Tranche 2 : montant invalide.');
  await card.getByLabel('Montant', { exact: true }).nth(1).fill('400000');

  // Applied to the other classes of the level, then saved at once.
  await settled(page, () => card.getByRole('button', { name: sameLevel }).click());
  await expect(page.getByText(/^\d+ classes modifiées$/)).toBeVisible();
  await settled(page, () => page.getByRole('button', { name: 'Enregistrer', exact: true }).click());
  await expect(notices(page)).toContainText('Échéanciers enregistrés · les soldes sont recalculés');
  await expect(page.getByText(/classes? modifiées?$/)).toHaveCount(0);
  await page.reload();
  expect(await amounts(page.getByRole('region', { name, exact: true }))).toEqual(['400000', '400000', '400000', '25000', '25000']);
  expect(await page.locator('.fee-card', { hasText: /Total 1\D250\D000\DGNF/ }).count()).toBeGreaterThan(1);
});

test('a schedule is read-only without the right to edit fees', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins['secretaire']);
  await page.goto(server.origin + '/parametres/frais');
  await expect(page.getByText('Seul le directeur peut modifier ces paramètres.')).toBeVisible();
  await expect(page.getByLabel('Montant', { exact: true }).first()).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Ajouter une tranche' })).toHaveCount(0);
});

test("a student's discount changes the tiles of the profile's finances tab", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins['fondateur']);
  await page.goto(server.origin + '/eleves');
  await page.waitForLoadState('load');
  await page.locator('#eleves-liste tbody tr a').first().click();
  const profile = page.url();
  await page.getByRole('navigation', { name: 'Onglets de la fiche' }).getByRole('link', { name: 'Finances' }).click();
  await expect(page.getByRole('region', { name: 'Échéancier' })).toBeVisible();

  async function setDiscount(kind: string) {
    await page.goto(profile);
    await page.waitForLoadState('load');
    await page.getByRole('link', { name: 'Modifier' }).click();
    await page.getByRole('button', { name: 'Continuer' }).click();
    await page.getByRole('button', { name: 'Continuer' }).click();
    await page.waitForLoadState('load');
    await settled(page, () => page.getByLabel('Réduction sur les frais').selectOption({ label: kind }));
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect(notices(page)).toContainText('Fiche enregistrée.');
    await page.goto(profile + '?onglet=finances');
  }

  await setDiscount('Aucune');
  const net = page.getByRole('region', { name: 'Dû net' });
  const gross = francs(await net.locator('strong').textContent());
  expect(gross).toBeGreaterThan(0);
  await expect(net.locator('.muted')).toHaveText(['Dû net']);

  await setDiscount('Bourse');
  await expect(net.getByText('Bourse −50 %')).toBeVisible();
  expect(francs(await net.locator('strong').textContent())).toBe(Math.round(gross / 2));
  await expect(page.getByRole('region', { name: 'Échéancier' }).getByText(/^au lieu de /).first()).toBeVisible();
  await expect(page.getByRole('region', { name: 'Reste' }).locator('strong')).toHaveText(/GNF$/);
  await expect(page.getByRole('region', { name: 'Situation' })).toContainText(/\/ \d+ tranches/);
  await expect(page.getByRole('region', { name: 'Historique des paiements' })).toContainText('Aucun paiement enregistré');
});
