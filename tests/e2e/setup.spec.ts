import { test, expect, logIn, settled } from './fixtures';
import type { Page } from '@playwright/test';

const FOUNDER_PASSWORD = 'Baobab du jardin 1958';

async function createSchool(page: Page, name: string, founder: { first: string; last: string }) {
  await page.getByRole('link', { name: /Configurer mon établissement/ }).click();
  await expect(page.getByRole('heading', { name: 'Votre établissement' })).toBeVisible();
  await page.getByLabel("Nom de l'établissement").fill(name);
  await expect(page.getByLabel('Sigle')).not.toHaveValue('');
  await page.getByRole('button', { name: 'Suivant' }).click();

  await expect(page.getByRole('heading', { name: /Compte du fondateur/ })).toBeVisible();
  await page.getByLabel('Prénom').fill(founder.first);
  await page.getByLabel('Nom', { exact: true }).fill(founder.last);
  await expect(page.getByLabel('Identifiant')).not.toHaveValue('');
  await page.getByLabel('Mot de passe', { exact: true }).fill(FOUNDER_PASSWORD);
  await page.getByLabel('Confirmer le mot de passe').fill(FOUNDER_PASSWORD);
  // The help under the fields follows the typing a moment later: let it land before leaving the step.
  await expect(page.locator('#regle-mot-de-passe .rule-checks')).toBeVisible();
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
  await page.getByRole('button', { name: 'Suivant' }).click();

  await expect(page.getByRole('heading', { name: 'Année scolaire' })).toBeVisible();
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: 'Classes' })).toBeVisible();
  await expect(page.getByText(/^6 classes : 11e SE, 11e SS, 12e SE, 12e SS, Terminale SE, Terminale SS$/)).toBeVisible();
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: 'Ce poste de travail' })).toBeVisible();
  await page.getByRole('button', { name: "Créer l'établissement" }).click();
  await expect(page).toHaveURL(/\/connexion$/);
  return await page.getByLabel('Identifiant').inputValue().catch(() => '');
}

test('a newcomer sets up the school with the wizard, then logs in as the founder', async ({ emptyServer, context }) => {
  const page = await emptyServer.open(context);
  await expect(page).toHaveURL(/\/installation$/);
  await expect(page.getByRole('heading', { name: 'Bienvenue dans Moranda' })).toBeVisible();

  await page.getByRole('link', { name: /Configurer mon établissement/ }).click();
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('alert')).toContainText("Le nom de l'établissement est obligatoire.");

  await page.getByRole('link', { name: 'Retour' }).click();
  await createSchool(page, 'Lycée Sainte-Marie de Kaloum', { first: 'Ïsmaël', last: 'Camara' });
  await expect(page.locator('#notices')).toContainText('Établissement créé');
  await logIn(page, 'i.camara', { password: FOUNDER_PASSWORD });
  await expect(page).toHaveURL(emptyServer.origin + '/');
  await expect(page.locator('.sidebar__name')).toHaveText('Lycée Sainte-Marie de Kaloum');
  await page.goto(emptyServer.origin + '/installation');
  await expect(page).toHaveURL(emptyServer.origin + '/');
});

test('the identity saves, the side bar follows, and leaving with changes asks first', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.fondateur);
  await page.goto(server.origin + '/parametres/identite');
  const name = page.getByLabel("Nom de l'établissement *");
  await name.fill('Groupe Scolaire Horizon');
  await expect(page.getByText('1 modification non enregistrée')).toBeVisible();
  await page.getByLabel('Email').fill('contact horizon');
  await expect(page.getByText('2 modifications non enregistrées')).toBeVisible();

  await page.getByRole('link', { name: 'Historique', exact: true }).first().click();
  const leave = page.getByRole('dialog', { name: 'Enregistrer les modifications avant de quitter ?' });
  await expect(leave).toContainText('2 modifications ne sont pas enregistrées.');
  await leave.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.getByRole('alert').filter({ hasText: 'Enregistrement refusé' }))
    .toHaveText('Enregistrement refusé : « Email ». Adresse e-mail invalide.');
  await expect(page).toHaveURL(/\/parametres\/identite$/);

  await page.getByLabel('Email').fill('contact@horizon.gn');
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.locator('#notices')).toContainText('Paramètres enregistrés');
  await expect(page.locator('.sidebar__name')).toHaveText('Groupe Scolaire Horizon');
});

test('a proviseur sees the identity read-only', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.proviseur);
  await page.goto(server.origin + '/parametres/identite');
  await expect(page.getByText('Seul le directeur peut modifier ces paramètres.')).toBeVisible();
  await expect(page.getByLabel("Nom de l'établissement *")).toBeDisabled();
});

test('a second school is added and the two keep their own data', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await page.getByRole('button', { name: "Changer d'établissement" }).click();
  const dialog = page.getByRole('dialog', { name: "Changer d'établissement" });
  await expect(dialog.getByRole('button', { name: /Groupe Scolaire Les Étoiles/ })).toContainText('Actuel');
  await dialog.getByRole('button', { name: 'Ajouter un établissement' }).click();
  await expect(page).toHaveURL(/\/installation$/);
  await expect(page.getByRole('heading', { name: 'Établissements déjà présents sur ce poste' })).toBeVisible();

  await createSchool(page, 'École Primaire Nimba', { first: 'Awa', last: 'Sylla' });
  await logIn(page, 'a.sylla', { password: FOUNDER_PASSWORD });
  await expect(page.locator('.sidebar__name')).toHaveText('École Primaire Nimba');
  await page.goto(server.origin + '/parametres/historique');
  await expect(page.locator('#journal')).not.toContainText('Groupe Scolaire Les Étoiles');

  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await page.getByRole('button', { name: "Changer d'établissement" }).click();
  await settled(page, () => page.getByRole('dialog').getByRole('button', { name: /Groupe Scolaire Les Étoiles/ }).click());
  await expect(page.getByText('Groupe Scolaire Les Étoiles').first()).toBeVisible();
  await logIn(page, logins.fondateur);
  await expect(page.locator('.sidebar__name')).toHaveText('Groupe Scolaire Les Étoiles');
});

test('the wizard follows the choices live and checks a step against what its fields hold', async ({ emptyServer, context }) => {
  const page = await emptyServer.open(context);
  await page.getByRole('link', { name: /Configurer mon établissement/ }).click();
  await expect(page.getByRole('heading', { name: 'Votre établissement' })).toBeVisible();
  await page.waitForLoadState('load');

  // Head title and badge follow the cycles as they are ticked.
  const title = page.getByLabel("Titre du chef d'établissement");
  const badge = page.getByText('Complexe scolaire', { exact: true });
  const steps: [string, 'check' | 'uncheck', string, boolean][] = [
    ['Primaire', 'check', 'Proviseur', true],
    ['Lycée', 'uncheck', 'Directeur', false],
    ['Collège', 'check', 'Principal', true],
    ['Primaire', 'uncheck', 'Principal', false],
    ['Primaire', 'check', 'Principal', true],
  ];
  await expect(title).toHaveValue('Proviseur');
  await expect(badge).toHaveCount(0);
  for (const [cycle, action, expected, complex] of steps) {
    await settled(page, () => page.getByLabel(cycle, { exact: true })[action]());
    await expect(title, `${action} ${cycle}`).toHaveValue(expected);
    await expect(badge, `${action} ${cycle}`).toHaveCount(complex ? 1 : 0);
  }

  // A name pasted and "Suivant" pressed at once: the step is checked with the acronym the name gives.
  await page.getByLabel("Nom de l'établissement").fill('Groupe Scolaire Les Étoiles de Ratoma');
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: /Compte du fondateur/ })).toBeVisible();
  await expect(page.getByText('Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres.')).toHaveCount(0);
  await page.getByLabel('Prénom').fill('Aïssatou');
  await page.getByLabel('Nom', { exact: true }).fill('Kaba');
  await page.getByLabel('Mot de passe', { exact: true }).fill(FOUNDER_PASSWORD);
  await page.getByLabel('Confirmer le mot de passe').fill(FOUNDER_PASSWORD);
  await page.getByRole('button', { name: 'Suivant' }).click();
  await expect(page.getByRole('heading', { name: 'Année scolaire' })).toBeVisible();
  await page.getByRole('button', { name: 'Précédent' }).click();
  await expect(page.getByLabel('Identifiant')).toHaveValue('a.kaba');
  await page.getByRole('button', { name: 'Précédent' }).click();
  await expect(page.getByLabel('Sigle')).toHaveValue('GSER');
  await expect(title).toHaveValue('Principal');
  for (const heading of [/Compte du fondateur/, 'Année scolaire', 'Classes']) {
    await page.getByRole('button', { name: 'Suivant' }).click();
    await expect(page.getByRole('heading', { name: heading })).toBeVisible();
  }

  // The class total follows the counts as they are typed.
  await expect(page.getByRole('heading', { name: 'Classes' })).toBeVisible();
  await page.waitForLoadState('load');
  const total = page.locator('#resume-classes');
  await expect(total).toHaveText('10 classes : CP1 A, CP2 A, CE1 A, CE2 A, CM1 A, CM2 A, 7e A, 8e A, 9e A, 10e A');
  await page.getByLabel('Nombre de classes · 7e —').fill('3');
  await expect(total).toHaveText('12 classes : CP1 A, CP2 A, CE1 A, CE2 A, CM1 A, CM2 A, 7e A, 7e B, 7e C, 8e A, 9e A, 10e A');
  await page.getByLabel('Nombre de classes · 7e —').fill('12');
  await expect(total).toHaveText(/^18 classes : .*7e I, 8e A/);
  for (const level of ['CP1', 'CP2', 'CE1', 'CE2', 'CM1', 'CM2', '7e', '8e', '9e']) await page.getByLabel(`Nombre de classes · ${level} —`).fill('0');
  await expect(total).toHaveText('1 classe : 10e A');
  await page.getByLabel('Nombre de classes · 10e —').fill('0');
  await expect(total).toHaveText('0 classe : aucune');
});
