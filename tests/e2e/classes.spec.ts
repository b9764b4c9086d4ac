import { test, expect, logIn } from './fixtures';

test("a teacher's classes, and the year and period chosen in the top bar", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.enseignant);
  await expect(page).toHaveURL(server.origin + '/mes-classes');
  await expect(page).toHaveTitle('Mes classes · Moranda');
  // The selector posts through the page's script, which runs once the page has loaded.
  await page.waitForLoadState('load');

  const held = page.getByRole('region', { name: 'CP1 A' });
  await expect(held.getByText('Titulaire')).toBeVisible();
  await expect(held.getByText('Toutes les matières')).toBeVisible();
  await expect(page.getByRole('region', { name: '7e A' }).getByText('Mathématiques', { exact: true })).toBeVisible();

  const selector = page.getByRole('combobox', { name: 'Année et période' });
  await expect(selector.locator('option')).toContainText(['2026–2027 · Trimestre 1 (primaire)']);
  await selector.selectOption({ label: '2026–2027 · Trimestre 2 (primaire)' });
  await expect(page.getByRole('combobox', { name: 'Année et période' })).toHaveValue(/trimestre:2$/);
  await page.reload();
  await expect(page.getByRole('combobox', { name: 'Année et période' })).toHaveValue(/trimestre:2$/);
});

test('classes and subjects: a class, its coefficients, and the deletion rules', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/classes');
  await page.getByRole('region', { name: 'Classes', exact: true }).getByRole('link', { name: '7e A' }).click();
  const subjects = page.getByRole('region', { name: 'Matières de la classe' });
  await expect(subjects.getByRole('heading', { name: /Matières — 7e A/ })).toContainText('Total coef. 19');

  const maths = subjects.getByLabel('Coefficient · Mathématiques');
  await maths.fill('25');
  await maths.press('Enter');
  await expect(subjects.getByLabel('Coefficient · Mathématiques')).toHaveValue('4');
  await subjects.getByLabel('Coefficient · Mathématiques').fill('6');
  await subjects.getByLabel('Coefficient · Mathématiques').press('Enter');
  await expect(subjects.getByRole('heading', { name: /Matières — 7e A/ })).toContainText('Total coef. 21');

  await page.getByRole('button', { name: 'Nouvelle classe' }).click();
  const form = page.getByRole('dialog', { name: 'Nouvelle classe' });
  await form.getByLabel('Nom de la classe').fill('7E A ');
  await form.getByLabel('Niveau').fill('7e');
  await form.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(form.getByRole('alert')).toHaveText('Une classe porte déjà ce nom.');
  await form.getByLabel('Nom de la classe').fill('7e C');
  await form.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Classe 7e C créée.');

  await page.getByRole('button', { name: 'Supprimer 7e C' }).click();
  await page.getByRole('dialog', { name: 'Supprimer la classe 7e C ?' }).getByRole('button', { name: 'Supprimer' }).click();
  await expect(page.locator('#notices')).toContainText('Classe 7e C supprimée.');
  await expect(page.getByRole('link', { name: '7e C' })).toHaveCount(0);

  await page.getByRole('button', { name: 'Supprimer Mathématiques' }).click();
  await expect(page.locator('#notices')).toContainText('Impossible de supprimer Mathématiques : la matière est enseignée dans au moins une classe.');
});

test('the history of a class, and restoring an old value', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/classes');
  const classes = page.getByRole('region', { name: 'Classes', exact: true });
  for (const room of ['Salle 12', 'Salle 14']) {
    await page.getByRole('button', { name: 'Modifier 7e A' }).click();
    const form = page.getByRole('dialog', { name: 'Modifier 7e A' });
    await form.getByLabel('Salle').fill(room);
    await form.getByRole('button', { name: 'Enregistrer' }).click();
    await expect(classes.getByRole('row', { name: /7e A/ })).toContainText(room);
  }

  await page.getByRole('button', { name: 'Modifier 7e A' }).click();
  await page.getByRole('dialog', { name: 'Modifier 7e A' }).getByRole('button', { name: 'Historique' }).click();
  const history = page.getByRole('dialog', { name: 'Historique — 7e A' });
  await expect(history).toContainText('Classe 7e A modifiée');
  // The newest change first: Salle 12 → Salle 14, of which the old value can come back.
  await history.getByRole('button', { name: 'Restaurer cette valeur' }).first().click();
  await expect(page.locator('#notices')).toContainText('Valeur restaurée.');
  await expect(classes.getByRole('row', { name: /7e A/ })).toContainText('Salle 12');
});
