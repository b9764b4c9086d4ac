import { test, expect, logIn, settled, PASSWORD } from './fixtures';
import { Locator, Page } from '@playwright/test';

async function logOut(page: Page) {
  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await expect(page).toHaveURL(/\/connexion$/);
}

// The actions of a line other than "Modifier" are in its menu.
async function openActions(row: Locator) {
  await row.locator('summary').click();
  return row.getByRole('menu');
}

test('the founder creates a teacher, who logs in with the provisional password and must change it', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.fondateur);
  await page.goto(server.origin + '/parametres/utilisateurs');
  await expect(page.getByRole('heading', { name: '10 comptes' })).toBeVisible();
  const rights = page.getByRole('table').filter({ has: page.getByRole('columnheader', { name: 'Action' }) });
  const collect = rights.getByRole('row', { name: /^Encaisser un paiement/ });
  await expect(collect.getByRole('img', { name: 'Autorisé', exact: true })).toHaveCount(1);
  await expect(collect.getByRole('img', { name: 'Non autorisé' })).toHaveCount(9);

  await page.getByRole('button', { name: 'Nouvel utilisateur' }).click();
  const form = page.getByRole('dialog', { name: 'Nouvel utilisateur' });
  await form.getByLabel('Civilité').selectOption('Mme');
  await form.getByLabel('Prénom').fill('Éla');
  await form.getByLabel('Nom', { exact: true }).fill('Zé');
  await settled(page, () => form.getByLabel('Nom', { exact: true }).press('Tab'));
  // The identifier is suggested from the names: accents removed, letters only.
  await expect(form.getByLabel('Identifiant de connexion')).toHaveValue('e.ze');
  await expect(form.getByLabel('Rôle')).toHaveValue('enseignant');
  await form.getByLabel('Matière enseignée (libellé affiché)').fill('Français');
  // Telephone fields keep the nine digits after "+224", grouped, whatever prefix is typed.
  const phone = form.getByLabel('Téléphone personnel');
  await phone.fill('+224 622 45 18 90');
  await expect(phone).toHaveValue('622 45 18 90');

  const seventh = form.getByRole('group', { name: '7e A' });
  await settled(page, () => seventh.getByRole('checkbox', { name: 'Fr.', exact: true }).check());
  await settled(page, () => seventh.getByRole('checkbox', { name: /^Maths · / }).check());
  await expect(form.getByText(/^Classes attribuées · année .* \(1\)$/)).toBeVisible();

  const password = form.getByLabel('Mot de passe provisoire');
  await expect(password).toHaveValue(/^([bdfgkmnprstvz][aeiou]){3}[2-9]{4}$/);
  await password.fill('court');
  await form.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(form.getByRole('alert')).toHaveText(
    'Enregistrement refusé : « Mot de passe provisoire ». Mot de passe trop court : 10 caractères au moins (une petite phrase convient).');
  await expect(form.getByLabel('Téléphone personnel')).toHaveValue('622 45 18 90');
  await settled(page, () => form.getByRole('button', { name: 'Générer' }).click());
  await expect(form.getByText('Règle respectée.')).toBeVisible();
  const provisional = await form.getByLabel('Mot de passe provisoire').inputValue();
  await form.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Compte créé. Identifiant : e.ze · 1 classe attribuée');
  const row = page.getByRole('row').filter({ hasText: 'e.ze' });
  await expect(row).toContainText('Mme Éla ZÉ');
  await expect(row).toContainText('Mot de passe provisoire');
  await expect(row).toContainText('Jamais');

  await logOut(page);
  await logIn(page, 'e.ze', { password: provisional });
  await expect(page).toHaveURL(server.origin + '/mes-classes');
  const credentials = page.getByRole('dialog', { name: 'Mot de passe et code PIN' });
  await credentials.getByLabel('Mot de passe actuel').fill(provisional);
  await credentials.getByLabel('Nouveau mot de passe', { exact: true }).fill('Une petite phrase du matin');
  await credentials.getByLabel('Confirmer le nouveau mot de passe').fill('Une petite phrase du matin');
  await credentials.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Identifiants mis à jour.');
  await expect(page.getByRole('region', { name: '7e A' })).toContainText('Mathématiques, Français');

  await logOut(page);
  await logIn(page, 'e.ze', { password: 'Une petite phrase du matin' });
  await expect(page).toHaveURL(server.origin + '/mes-classes');
  await expect(page.getByRole('dialog', { name: 'Mot de passe et code PIN' })).toHaveCount(0);
});

test('deactivating an account stops its login; the director acts only below his rank', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/utilisateurs');
  await expect(page.getByRole('row').filter({ hasText: logins.admin }).getByRole('button')).toHaveCount(0);
  const own = await openActions(page.getByRole('row').filter({ hasText: logins.directeur }));
  await expect(own.getByRole('menuitem', { name: 'Désactiver le compte' })).toBeDisabled();
  await expect(own).toContainText('Vous ne pouvez pas désactiver votre propre compte.');

  const secretary = page.getByRole('row').filter({ hasText: logins.secretaire });
  await (await openActions(secretary)).getByRole('menuitem', { name: 'Désactiver le compte' }).click();
  const confirm = page.getByRole('dialog', { name: /^Désactiver le compte de .* \?$/ });
  await expect(confirm).toContainText('Ses saisies et encaissements restent conservés et attribués à son nom.');
  await confirm.getByRole('button', { name: 'Désactiver' }).click();
  await expect(page.locator('#notices')).toContainText('Compte désactivé.');
  await expect(secretary).toContainText('Désactivé');
  await expect((await openActions(secretary)).getByRole('menuitem', { name: 'Réactiver le compte' })).toBeVisible();

  await logOut(page);
  await logIn(page, logins.secretaire);
  await expect(page.getByRole('alert')).toHaveText('Ce compte est désactivé. Contactez l’administrateur de votre établissement.');
  await expect(page).toHaveURL(/\/connexion$/);
});

test('a role without the right sees the section read-only and cannot post a change', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.proviseur);
  await page.goto(server.origin + '/parametres/utilisateurs');
  await expect(page.getByText('Seul le directeur peut modifier ces paramètres.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Nouvel utilisateur' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Modifier' })).toHaveCount(0);

  const status = await page.evaluate(async () => {
    const body = new URLSearchParams({ civility: 'M.', firstName: 'Faux', lastName: 'Compte', login: 'f.compte',
      role: 'admin', password: 'Une petite phrase 2026', alertChannels: 'sms' });
    const answer = await fetch('/parametres/utilisateurs/nouveau', { method: 'POST', body, headers: { 'HX-Request': 'true' } });
    return answer.status;
  });
  expect(status).toBe(422);
  await page.reload();
  await expect(page.getByRole('heading', { name: '10 comptes' })).toBeVisible();
  await expect(page.getByText('f.compte')).toHaveCount(0);
});

test('a password reset gives a provisional password and the PIN can be set', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.fondateur);
  await page.goto(server.origin + '/parametres/utilisateurs');
  const accountant = page.getByRole('row').filter({ hasText: logins.comptable });
  await (await openActions(accountant)).getByRole('menuitem', { name: 'Réinitialiser le mot de passe' }).click();
  const reset = page.getByRole('dialog', { name: /^Réinitialiser le mot de passe de / });
  const provisional = await reset.getByLabel('Mot de passe provisoire').inputValue();
  await reset.getByRole('button', { name: 'Réinitialiser' }).click();
  await expect(page.locator('#notices')).toContainText('Mot de passe réinitialisé.');
  await expect(accountant).toContainText('Mot de passe provisoire');

  await (await openActions(accountant)).getByRole('menuitem', { name: 'Définir le code PIN' }).click();
  const pin = page.getByRole('dialog', { name: /^Code PIN de / });
  await pin.getByLabel('Nouveau code PIN').fill('12');
  await pin.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(pin.getByRole('alert')).toHaveText('Le code PIN doit comporter 4 chiffres.');
  await pin.getByLabel('Nouveau code PIN').fill('4821');
  await pin.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Code PIN enregistré.');

  await logOut(page);
  await logIn(page, logins.comptable, { password: PASSWORD });
  await expect(page.getByRole('alert')).toHaveText('Identifiant ou mot de passe incorrect');
  await logIn(page, logins.comptable, { password: provisional });
  const forced = page.getByRole('dialog', { name: 'Mot de passe et code PIN' });
  await expect(forced).toBeVisible();
  await expect(forced).toContainText('Votre mot de passe est provisoire : choisissez-en un nouveau pour continuer.');
  await expect(forced).not.toContainText('Laissez vide pour ne pas le changer');
});
