import { test, expect, logIn, Page } from './fixtures';

// A browser set to American English: date fields must still be typed and shown day first.
test.use({ locale: 'en-US', timezoneId: 'America/New_York' });

const notices = (page: Page) => page.locator('#notices');
const currentStep = (page: Page) => page.locator('.wizard__steps [aria-current="step"]');
const dayFirst = /^\d\d\/\d\d\/\d{4}$/;

// What a history or a journal must never show: stored field names, identifiers, stored dates and codes.
const internals = [
  /searchKey|classId|birthDate|enrolledAt|bloodGroup|guardianPhone|guardianName|updatedAt|version|photoId/,
  /\d{4}-\d\d-\d\d/,
  /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}/,
  /\+224\d{9}/,
  /\binscrit\b|\bpreinscrit\b/,
];

test('a student changed through the form reads like a sentence in its history and in the journal', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/eleves');
  await page.waitForLoadState('load');
  await page.locator('#eleves-liste tbody tr').first().getByRole('link').first().click();
  const name = (await page.getByRole('heading', { level: 1 }).textContent())!.trim();
  await page.getByRole('link', { name: 'Modifier' }).click();

  // Stored dates come back day first, and a date typed as digits takes its slashes.
  const birth = page.getByLabel('Date de naissance');
  await expect(birth).toHaveAttribute('type', 'text');
  const shown = await birth.inputValue();
  if (shown) expect(shown).toMatch(dayFirst);
  await birth.fill('');
  await birth.pressSequentially('31022012');
  await expect(birth).toHaveValue('31/02/2012');
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(page.getByText('Date de naissance invalide.')).toBeVisible();
  await expect(page.getByLabel('Date de naissance')).toHaveValue('31/02/2012');

  await page.getByLabel('Date de naissance').fill('7/4/2012');
  await page.getByLabel('Téléphone du tuteur').fill('622451890');
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(currentStep(page)).toHaveText(/Photo/);
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(currentStep(page)).toHaveText(/Scolarité et frais/);
  await expect(page.getByLabel("Date d'inscription")).toHaveValue(dayFirst);

  const classes = page.getByLabel('Classe');
  const before = (await classes.locator('option:checked').textContent())!.trim();
  const labels = (await classes.locator('option').allTextContents()).map((label) => label.trim());
  const after = labels.find((label) => label !== before && !label.startsWith('Choisir'))!;
  await classes.selectOption({ label: after });
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await expect(notices(page)).toContainText('Fiche enregistrée.');

  // The history dialog: French labels, names of classes, dates day first, numbers grouped.
  await page.waitForLoadState('load');
  await page.getByRole('button', { name: 'Historique' }).click();
  const dialog = page.getByRole('dialog', { name: `Historique — ${name}` });
  const latest = dialog.locator('.history-entry').first();
  await expect(latest).toContainText(`Modification de la fiche de ${name}`);
  await expect(latest.locator('.history-change', { hasText: 'Date de naissance' })).toContainText('→ 07/04/2012');
  await expect(latest.locator('.history-change', { hasText: 'Téléphone du tuteur' })).toContainText('→ +224 622 45 18 90');
  const classChange = latest.locator('.history-change', { has: page.locator('strong', { hasText: /^Classe$/ }) });
  await expect(classChange).toContainText(before.replace(/\s*\(.*\)$/, ''));
  await expect(classChange).toContainText(`→ ${after.replace(/\s*\(.*\)$/, '')}`);
  const text = (await dialog.locator('.modal__body').textContent())!;
  for (const internal of internals) expect(text).not.toMatch(internal);

  // The journal lists the same change with the same words.
  await page.goto(server.origin + '/parametres/historique?type=students');
  const row = page.getByRole('row', { name: new RegExp(`Modification de la fiche de ${name}`) }).first();
  await row.getByText('Voir les détails').click();
  await expect(row.getByRole('listitem').filter({ hasText: 'Date de naissance' })).toContainText('→ 07/04/2012');
  const details = (await row.locator('.diff').textContent())!;
  for (const internal of internals) expect(details).not.toMatch(internal);
});

test('the journal is filtered by dates typed day first', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/historique?du=2020-01-01');
  await page.waitForLoadState('load');
  const from = page.getByLabel('Du', { exact: true });
  await expect(from).toHaveValue('01/01/2020');
  const count = page.locator('#journal-compte');
  const all = (await count.textContent())!;
  const answered = page.waitForResponse((response) => response.url().includes('au=31%2F01%2F2020'));
  await page.getByLabel('Au', { exact: true }).fill('31/01/2020');
  await page.getByLabel('Au', { exact: true }).press('Tab');
  await answered;
  await expect(page.getByText('Aucune action ne correspond à ces filtres.')).toBeVisible();
  await expect(count).toHaveText('0 entrée');
  expect(all).not.toBe('0 entrée');
});

test('a new school year shows and takes its dates day first', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/annee');
  await page.waitForLoadState('load');
  await page.getByRole('button', { name: 'Nouvelle année scolaire' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nouvelle année scolaire' });
  const end = dialog.getByLabel('Fin', { exact: true });
  await expect(dialog.getByLabel('Début', { exact: true })).toHaveValue(dayFirst);
  await expect(end).toHaveValue(dayFirst);
  for (const field of await dialog.getByLabel(/ · (début|fin)$/).all()) await expect(field).toHaveValue(dayFirst);

  // An impossible day is refused, and the field keeps what was typed.
  const proposed = await end.inputValue();
  const label = await dialog.getByLabel('Libellé').inputValue();
  await end.fill('31/06/' + proposed.slice(6));
  await dialog.getByRole('button', { name: "Créer l'année" }).click();
  await expect(dialog.getByRole('alert')).toHaveText("La date de fin de l'année doit suivre la date de début.");
  await expect(dialog.getByLabel('Fin', { exact: true })).toHaveValue('31/06/' + proposed.slice(6));

  await dialog.getByLabel('Fin', { exact: true }).fill(proposed);
  await dialog.getByRole('button', { name: "Créer l'année" }).click();
  await expect(page.getByRole('region', { name: `Année ${label}` })).toBeVisible();
});
