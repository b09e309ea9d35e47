import java.io.File;
import java.util.List;
import org.apache.maven.repository.internal.MavenRepositorySystemUtils;
import org.codehaus.plexus.ContainerConfiguration;
import org.codehaus.plexus.DefaultContainerConfiguration;
import org.codehaus.plexus.DefaultPlexusContainer;
import org.codehaus.plexus.PlexusConstants;
import org.eclipse.aether.DefaultRepositorySystemSession;
import org.eclipse.aether.RepositorySystem;
import org.eclipse.aether.artifact.DefaultArtifact;
import org.eclipse.aether.repository.LocalRepository;
import org.eclipse.aether.repository.RemoteRepository;
import org.eclipse.aether.repository.RepositoryPolicy;
import org.eclipse.aether.resolution.ArtifactDescriptorRequest;
import org.eclipse.aether.resolution.ArtifactDescriptorResult;
import org.eclipse.aether.resolution.ArtifactRequest;

/**
 * Resolves com.tolmere:quorvex the way a Maven build does, with Maven's own repository system
 * (run with Maven's libraries on the class path): from the file repository {@code args[0]}
 * into the new local repository {@code args[1]}, version {@code args[2]}, with no other
 * repository to reach, and failing on any checksum that is wrong or missing. Reads the POM, then fetches the jar, the sources jar
 * and the javadoc jar, and prints the path of each.
 */
public final class MavenResolve {
    public static void main(String[] args) throws Exception {
        ContainerConfiguration configuration = new DefaultContainerConfiguration()
                .setClassPathScanning(PlexusConstants.SCANNING_INDEX).setAutoWiring(true);
        RepositorySystem system = new DefaultPlexusContainer(configuration).lookup(RepositorySystem.class);
        DefaultRepositorySystemSession session = MavenRepositorySystemUtils.newSession();
        session.setLocalRepositoryManager(system.newLocalRepositoryManager(session, new LocalRepository(args[1])));
        session.setChecksumPolicy(RepositoryPolicy.CHECKSUM_POLICY_FAIL);
        RemoteRepository install = new RemoteRepository.Builder("quorvex-install", "default",
                new File(args[0]).toURI().toString()).build();

        DefaultArtifact jar = new DefaultArtifact("com.tolmere", "quorvex", "jar", args[2]);
        ArtifactDescriptorResult pom =
                system.readArtifactDescriptor(session, new ArtifactDescriptorRequest(jar, List.of(install), null));
        if (!pom.getExceptions().isEmpty() || !pom.getDependencies().isEmpty()) {
            throw new IllegalStateException("POM of " + jar + ": " + pom.getExceptions() + ", dependencies "
                    + pom.getDependencies());
        }
        for (String classifier : new String[] {"", "sources", "javadoc"}) {
            DefaultArtifact artifact = new DefaultArtifact("com.tolmere", "quorvex", classifier, "jar", args[2]);
            File file = system.resolveArtifact(session, new ArtifactRequest(artifact, List.of(install), null))
                    .getArtifact().getFile();
            System.out.println((classifier.isEmpty() ? "jar" : classifier) + " " + file);
        }
    }
}
