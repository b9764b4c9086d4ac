import { test, expect, logIn, schoolServerProgram } from './fixtures';
import { spawn, spawnSync, ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A real school server on a free port, with one school whose set-up code the test pastes.
async function startSchoolServer(): Promise<{ process: ChildProcess; folder: string; code: string }> {
  const folder = mkdtempSync(join(tmpdir(), 'moranda-serveur-'));
  const process = spawn(schoolServerProgram, ['serve', '--data-dir', folder, '--listen', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const origin = await new Promise<string>((done, fail) => {
    let seen = '';
    process.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const address = seen.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (address) done(address[0]);
    });
    process.on('exit', (status) => fail(new Error(`moranda-server s'est arrêté (${status}) : ${seen}`)));
  });
  const added = spawnSync(schoolServerProgram, ['school', 'add', '--name', 'Groupe scolaire', '--data-dir', folder, '--url', origin], {
    encoding: 'utf8',
  });
  const code = added.stdout.match(/Code de configuration : (\S+)/);
  if (!code) throw new Error(`school add : ${added.stdout} ${added.stderr}`);
  return { process, folder, code: code[1] };
}

test.use({ students: 40 });

test('two workstations bound by set-up code see each other\'s changes', async ({ server, emptyServer, browser, logins }) => {
  test.setTimeout(120_000);
  const school = await startSchoolServer();
  try {
    // The first workstation holds the school: bound by its director, it uploads everything.
    const first = await server.open(await browser.newContext());
    await logIn(first, logins.directeur);
    await expect(first.locator('.sync-pill summary')).toHaveText(/^Hors ligne · /);
    await first.goto(server.origin + '/parametres/synchronisation');
    await first.getByLabel('Code de configuration Moranda').fill(school.code);
    await expect(first.getByText('Code reconnu : l’adresse et la clé sont remplies.')).toBeVisible();
    await first.getByRole('button', { name: 'Enregistrer' }).click();
    await expect(first.locator('#notices')).toContainText('Paramètres du poste enregistrés');
    await expect(first.locator('.sync-pill summary')).toHaveText(/^En ligne · Synchronisé/, { timeout: 30_000 });
    // The pill and the state card speak of the same state in the same colour.
    await expect(first.locator('.sync-pill')).toHaveClass(/\bsync-pill--success\b/);
    const state = first.locator('dd', { hasText: 'En ligne · synchronisé' });
    await expect(state).toBeVisible({ timeout: 30_000 });
    await expect(state.locator('.dot')).toHaveCSS('background-color', 'rgb(30, 122, 60)');

    // The second joins with the same code, downloads the school, and its staff log in with their passwords.
    const second = await emptyServer.open(await browser.newContext());
    await second.goto(emptyServer.origin + '/installation');
    await second.getByRole('link', { name: /J’ai un code de configuration/ }).click();
    await second.getByLabel('Code de configuration Moranda').fill(school.code);
    await expect(second.getByText('Code reconnu : l’adresse et la clé sont remplies.')).toBeVisible();
    await second.getByLabel('Nom du poste').fill('Comptabilité');
    await second.getByLabel('Code du poste').fill('p2');
    await second.getByRole('button', { name: 'Rejoindre' }).click();
    await expect(second).toHaveURL(/\/connexion$/, { timeout: 60_000 });
    await logIn(second, logins.directeur);
    await second.goto(emptyServer.origin + '/eleves');
    await expect(second.getByText(/sur 40$/)).toBeVisible();

    // A student registered on the first appears in the second's open list without reloading it.
    await first.goto(server.origin + '/eleves/nouveau');
    await first.getByLabel('Nom', { exact: true }).fill('Kourouma');
    await first.getByLabel('Prénom(s)').fill('Sia');
    await first.getByLabel('Fille').check();
    await first.getByLabel('Date de naissance').fill('2014-02-11');
    await first.getByLabel('Nom du tuteur').fill('M. Kourouma');
    await first.getByRole('button', { name: 'Continuer' }).click();
    await first.getByRole('button', { name: 'Ajouter la photo plus tard' }).click();
    await first.waitForLoadState('load');
    await first.getByLabel('Classe').selectOption({ label: '7e A' });
    await first.getByRole('button', { name: "Enregistrer l'élève" }).click();
    await expect(first.locator('#notices')).toContainText('KOUROUMA Sia');

    await expect(second.getByText(/sur 41$/)).toBeVisible({ timeout: 30_000 });
    await second.getByRole('searchbox').fill('kourouma sia');
    await expect(second.getByRole('link', { name: 'KOUROUMA Sia' })).toBeVisible();
    // The second workstation's own login went up too.
    await expect(second.locator('.sync-pill summary')).toHaveText(/^En ligne · Synchronisé/, { timeout: 20_000 });
  } finally {
    school.process.kill('SIGTERM');
    rmSync(school.folder, { recursive: true, force: true });
  }
});
