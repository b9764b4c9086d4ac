import { test, expect, logIn } from './fixtures';

// A division changes at once only in periods that hold no marks yet: a school without students has none.
test.use({ students: 0 });

test('the school year: closing and reopening a period, a new year, the division of a cycle', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/annee');
  const year = page.getByRole('region', { name: 'Année 2026–2027' });
  await expect(year.getByText('Année en cours', { exact: true })).toBeVisible();

  const first = year.getByRole('row').nth(1);
  await expect(first.getByRole('cell').first()).toHaveText('Semestre 1 (collège-lycée)');
  await first.getByRole('button', { name: 'Clôturer la période' }).click();
  const closing = page.getByRole('dialog', { name: 'Clôturer le semestre 1 ?' });
  await expect(closing).toContainText('La saisie des notes sera verrouillée pour cette période.');
  await closing.getByRole('button', { name: 'Clôturer' }).click();
  await expect(page.locator('#notices')).toContainText('Semestre 1 clôturé. La saisie des notes est verrouillée.');
  await expect(year.getByRole('row').nth(1)).toContainText(/Clôturé le \d\d\/\d\d\/\d{4}/);

  await year.getByRole('row').nth(1).getByRole('button', { name: 'Rouvrir' }).click();
  await page.getByRole('dialog', { name: 'Rouvrir le semestre 1 ?' }).getByRole('button', { name: 'Rouvrir' }).click();
  await expect(page.locator('#notices')).toContainText('Semestre 1 rouvert.');
  await expect(year.getByRole('row').nth(1)).toContainText('Ouvert');

  await year.getByRole('combobox', { name: 'Découpage · Primaire' }).selectOption({ label: 'Semestres' });
  await expect(page.locator('#notices')).toContainText('Primaire : semestres pour l\'année 2026–2027.');
  await expect(year.getByRole('cell', { name: /^Trimestre \d/ })).toHaveCount(0);
  await expect(year.getByRole('cell', { name: 'Semestre 1', exact: true })).toBeVisible();

  await page.getByRole('button', { name: 'Nouvelle année scolaire' }).click();
  const creating = page.getByRole('dialog', { name: 'Nouvelle année scolaire' });
  await expect(creating.getByLabel('Libellé')).toHaveValue('2027–2028');
  await creating.getByRole('button', { name: "Créer l'année" }).click();
  await expect(page.locator('#notices')).toContainText('Année 2027–2028 créée.');
  await expect(page.getByRole('region', { name: 'Année 2027–2028' }).getByText('Année en cours', { exact: true })).toBeVisible();
  await expect(year.getByText('Année en cours', { exact: true })).toHaveCount(0);
});

test('without the right to edit, the school year is read-only', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.censeur);
  await page.goto(server.origin + '/parametres/annee');
  await expect(page.getByText('Seul le directeur peut modifier ces paramètres.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Nouvelle année scolaire' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Clôturer la période' })).toHaveCount(0);
});
