import { test, expect, logIn, changePin } from './fixtures';

// The counts below are those of a school without students, whose registrations the journal would list too.
test.use({ students: 0 });

test('the journal filters by kind and user, and refreshes live', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/historique');
  const journal = page.locator('#journal');
  const count = journal.locator('#journal-compte');
  // The school's creation, nine accounts and two teaching assignments made by the founder, the year's fees saved
  // by the accountant, and this login.
  await expect(count).toHaveText('14 entrées');

  await page.getByLabel("Type d'action").selectOption({ label: 'Paramètres' });
  await expect(count).toHaveText('3 entrées');
  await expect(journal.getByRole('cell', { name: /Mathématiques \(7e A\) : enseignant M\. Keïta/ })).toBeVisible();
  await page.getByLabel("Type d'action").selectOption({ label: 'Utilisateurs et connexions' });
  await expect(count).toHaveText('10 entrées');
  await page.getByRole('combobox', { name: 'Utilisateur' }).selectOption({ label: 'Mme Soumah' });
  await expect(count).toHaveText('9 entrées');
  await expect(journal.getByRole('cell', { name: /Compte créé : M\. Lansana KOUYATÉ \(Directeur général\)/ })).toBeVisible();
  const from = page.waitForResponse((response) => response.url().includes('du=01%2F01%2F2020'));
  await page.getByLabel('Du', { exact: true }).fill('01/01/2020');
  await page.getByLabel('Du', { exact: true }).press('Tab');
  await from;
  await expect(count).toHaveText('9 entrées');
  await page.getByLabel('Au', { exact: true }).fill('31/01/2020');
  await page.getByLabel('Au', { exact: true }).press('Tab');
  await expect(journal.getByText('Aucune action ne correspond à ces filtres.')).toBeVisible();

  // A change made through another request appears without reloading.
  await page.goto(server.origin + '/parametres/historique?type=users');
  await expect(count).toHaveText('10 entrées');
  const other = await context.newPage();
  await other.goto(server.origin + '/');
  await changePin(other, '2580');
  await expect(count).toHaveText('11 entrées');
  await expect(journal.getByRole('cell', { name: /Code PIN modifié/ })).toBeVisible();
});
