import { test, expect, logIn, Page } from './fixtures';

test.describe.configure({ timeout: 240_000 });

const generateButton = (page: Page) => page.getByRole('button', { name: /^Générer les \d+ bulletins$/ });

test('a director generates a class with its progress bar, offers the file and cancels the next batch', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/notes/bulletins');
  await expect(page.getByRole('heading', { name: 'Paramètres' })).toBeVisible();
  await page.getByRole('combobox', { name: 'Classe', exact: true }).selectOption({ label: '7e A' });
  await expect(page.getByRole('combobox', { name: 'Classe', exact: true }).locator('option:checked')).toHaveText('7e A');
  await expect(page.getByText(/^(\d+) \/ \1 matières validées/)).toBeVisible();
  await expect(page.getByText(/^Un seul PDF pour impression \(\d+ pages?\)$/)).toBeVisible();

  await generateButton(page).click();
  await expect(page.getByRole('progressbar', { name: 'Progression de la génération' })).toBeVisible();
  await expect(page.getByText(/^\d+ bulletins générés — 1 fichier PDF \(\d+,\d Mo\)$/)).toBeVisible({ timeout: 120_000 });
  await expect(page.getByText('Une copie figée est archivée dans le dossier de chaque élève.')).toBeVisible();
  await expect(page.getByRole('link', { name: 'Télécharger' })).toHaveAttribute('href', '/notes/bulletins/fichier');

  // The batch survives moving to another screen and back.
  await page.goto(server.origin + '/notes');
  await page.goto(server.origin + '/notes/bulletins');
  await expect(page.getByText(/^\d+ bulletins générés — 1 fichier PDF/)).toBeVisible();
  await page.getByRole('button', { name: 'Fermer' }).click();
  await expect(page.getByText('Une copie figée est archivée dans le dossier de chaque élève.')).toBeHidden();

  await generateButton(page).click();
  await page.getByRole('button', { name: 'Annuler' }).click();
  await expect(page.getByText('Génération annulée')).toBeVisible({ timeout: 120_000 });
  await expect(page.getByText(/^\d+ bulletins? archivés? avant l’annulation\.$/)).toBeVisible();
});

test('a pasted QR text is checked against the archive and shown escaped', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/notes/bulletins');
  await page.getByRole('link', { name: 'Vérifier un bulletin' }).click();
  await expect(page).toHaveURL(/\/notes\/bulletins\/verifier$/);

  const field = page.getByLabel('Contenu du QR code ou référence');
  await field.fill('MORANDA|BUL-T2-LSM-25-0142|0123456789abcdef|<b>SOW</b> Awa · 7e A · T2 · 12,50');
  await page.getByRole('button', { name: 'Vérifier' }).click();
  const outcome = page.getByRole('status', { name: 'Résultat de la vérification' });
  await expect(outcome).toContainText('Ne correspond à aucun bulletin archivé sur ce poste');
  await expect(outcome).toContainText('Aucun bulletin « BUL-T2-LSM-25-0142 » n’est archivé sur ce poste.');
  await expect(field).toHaveValue('MORANDA|BUL-T2-LSM-25-0142|0123456789abcdef|<b>SOW</b> Awa · 7e A · T2 · 12,50');
  await expect(page.locator('b', { hasText: 'SOW' })).toHaveCount(0);

  await field.fill('MORANDA|BUL-T2-LSM-25-0142|0123456789abcde|Awa');
  await page.getByRole('button', { name: 'Vérifier' }).click();
  await expect(page.locator('.field-error')).toHaveText('QR code illisible ou altéré, ou aucune référence de bulletin reconnue dans ce texte.');
});
